// "sig~ [VALUE]": a constant signal. A number at its inlet changes the value
// from the next vector.
#pragma once

#include <string>
#include <vector>

#include "host/atoms.h"

void sig_register();
// False with *error set for creation atoms sig~ does not take.
bool sig_check_atoms(const std::vector<atom>& atoms, std::string* error);

// "bufplay~ BUFFER [CHANNEL]": plays one channel (zero-based) of a buffer
// once, from the first vector after the chain is built, then 0.
#pragma once

#include <string>
#include <vector>

#include "host/atoms.h"

void bufplay_register();
// False with *error set for creation atoms bufplay~ does not take.
bool bufplay_check_atoms(const std::vector<atom>& atoms, std::string* error);

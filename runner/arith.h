// "*~ [VALUE]" and "+~ [VALUE]": the left inlet times (or plus) the right.
// Each inlet takes a signal or a number; a signal connected there replaces
// the number, which comes back when the signal is disconnected. The right
// inlet's number starts at VALUE (default 0), the left one's at 0.
#pragma once

#include <string>
#include <vector>

#include "host/atoms.h"

void arith_register();
// False with *error set for creation atoms that class_name does not take.
bool arith_check_atoms(const std::string& class_name, const std::vector<atom>& atoms,
                       std::string* error);

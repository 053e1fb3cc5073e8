// "phasor~ [FREQUENCY]": a ramp from 0 up to (never reaching) 1, repeating at
// FREQUENCY Hz, in double precision, to drive a phase inlet. The frequency is
// a number at the inlet or a signal there, which replaces the number; below 0
// the ramp runs down. A frequency that is not finite holds the ramp where it
// is. The ramp starts at 0 with every "dsp on".
#pragma once

#include <string>
#include <vector>

#include "host/atoms.h"

void phasor_register();
// False with *error set for creation atoms phasor~ does not take.
bool phasor_check_atoms(const std::vector<atom>& atoms, std::string* error);

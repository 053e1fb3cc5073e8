// "line~": a signal that ramps to TARGET over TIME_MS on the message
// "TARGET TIME_MS", and jumps to TARGET on the number alone. Either takes
// effect at the first sample of the next vector; a ramp starts from the value
// the signal has there, so a new target in mid-ramp turns without a step.
// At sample k of a ramp of N samples (TIME_MS at the chain's rate, rounded)
// the value is start + (TARGET - start) * k / N; TARGET from sample N on.
// Of several messages between two vectors the last counts, but a ramp after
// a jump starts from the jump's target. A target or time that is not finite
// is refused with a log line.
#pragma once

#include <string>
#include <vector>

#include "host/atoms.h"

void line_register();
// False with *error set for creation atoms line~ does not take (it takes none).
bool line_check_atoms(const std::vector<atom>& atoms, std::string* error);

// The runner's own classes: dac~, sig~, bufplay~, *~, +~, phasor~ and line~,
// registered through the class interface a module uses.
#pragma once

#include <string>
#include <vector>

#include "host/atoms.h"

// Once, after host_init.
void runner_objects_register();
// For a class of the runner's own, whether it takes these creation atoms;
// true for every other class (the class itself judges them).
bool runner_objects_check(const std::string& class_name, const std::vector<atom>& atoms,
                          std::string* error);

// What the runner's own signal classes share: the class set-up through the
// class interface a module uses, their destructor, the number handlers and
// the check of a single number among the creation atoms.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

// A signal class in the patch namespace with constructor (TYPE_ANY_LIST),
// the shared destructor and "dsp64"; other messages are added after.
host_class* runner_signal_class(const char* name, method constructor, int64_t record_size,
                                method dsp64);

// "float" through number, and "int" read as a float.
template <void (*number)(void*, double)>
void runner_number_as_int(void* x, int64_t value) {
    number(x, static_cast<double>(value));
}
template <void (*number)(void*, double)>
void runner_add_number_messages(host_class* c) {
    class_addmethod(c, reinterpret_cast<method>(number), "float", TYPE_FLOAT, TYPE_NONE);
    class_addmethod(c, reinterpret_cast<method>(runner_number_as_int<number>), "int",
                    TYPE_INTEGER, TYPE_NONE);
}

// No atoms, or one number; otherwise false with "CLASS takes one number, WHAT".
bool runner_one_number(const std::string& class_name, const char* what,
                       const std::vector<atom>& atoms, std::string* error);

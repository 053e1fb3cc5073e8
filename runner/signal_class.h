// What the runner's own signal classes share: the class set-up through the
// class interface a module uses, their constructor's common steps, their
// destructor, the number handlers and the check of a single number among the
// creation atoms.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host/host.h"

// A signal class in the patch namespace with constructor (TYPE_ANY_LIST),
// the shared destructor and "dsp64"; other messages are added after.
host_class* runner_signal_class(const char* name, method constructor, int64_t record_size,
                                method dsp64);

// A new record of class c with `inlets` signal inlets and `outlets` signal
// outlets, once check(atoms, &error) accepts the creation atoms; null when it
// refuses them or there is no memory.
template <class record, class checker>
record* runner_signal_new(host_class* c, checker&& check, int64_t count, atom* atoms,
                          int32_t inlets, int32_t outlets) {
    std::string error;
    if (!check(std::vector<atom>(atoms, atoms + count), &error)) return nullptr;
    auto* x = static_cast<record*>(object_alloc(c));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, inlets);
    for (int32_t i = 0; i < outlets; ++i) outlet_new(x, "signal");
    return x;
}

// A number handler that stores the number in a field the audio thread reads
// once a vector.
template <class record, double record::*field>
void runner_set_number(void* self, double value) {
    std::atomic_ref<double>(static_cast<record*>(self)->*field)
        .store(value, std::memory_order_relaxed);
}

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

// Tables layer: choosing a buffer: "set", "setall", the buffer attributes and
// the deferred request handler.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

void osc_set(oscillator* x, symbol* name, int64_t offset, int64_t size);
void osc_setall(oscillator* x, symbol* name);
int64_t buffer_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
int64_t buffer_offset_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
int64_t buffer_sizeinsamps_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
bool is_power_of_two(int32_t n);
// Applies one request of three atoms (offset, name, size). Main thread.
void osc_set_deferred(oscillator* x, symbol* selector, int64_t count, atom* atoms);

// Tables layer: choosing a buffer. Every entry turns its arguments into one
// request of three atoms (offset, name, size), integers as their low 32 bits
// taken as signed, and hands it to defer; osc_set_deferred applies it on the
// main thread.
//
// The handler is the only writer of the selection fields, and only the main
// thread reads them. In the chain it prepares the binding at once, so a table
// holds the buffer's contents as they are when the request is handled; the
// audio thread only takes the prepared result at its next routine call.
#include "tables/selection.h"

#include <algorithm>

#include "records/shared.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/fall_back.h"

namespace {

// The host's form of a deferred routine.
void set_deferred_entry(void* x, symbol* selector, int64_t count, atom* atoms) {
    osc_set_deferred(static_cast<oscillator*>(x), selector, count, atoms);
}

// Integers travel as 32-bit signed values.
int32_t low_32(int64_t value) { return static_cast<int32_t>(value); }

void queue_request(oscillator* x, int64_t offset, symbol* name, int64_t size) {
    atom request[3];
    atom_setlong(&request[0], low_32(offset));
    atom_setsym(&request[1], name);
    atom_setlong(&request[2], low_32(size));
    defer(x, set_deferred_entry, nullptr, 3, request);
}

// The current selection, as the handler last wrote it (main thread).
symbol* current_name(const oscillator* x) { return x->buffer; }
int64_t current_offset(const oscillator* x) { return x->buffer_offset; }
int64_t current_size(const oscillator* x) { return x->buffer_sizeinsamps; }

// The window attributes mean something only while a buffer is named.
void show_window_attributes(oscillator* x, bool shown) {
    const int64_t disabled = shown ? 0 : 1;
    object_attr_setdisabled(x, gensym("buffer_sizeinsamps"), disabled);
    object_attr_setdisabled(x, gensym("buffer_offset"), disabled);
}

}  // namespace

void osc_set(oscillator* x, symbol* name, int64_t offset, int64_t size) {
    queue_request(x, offset, name, size);
}

void osc_setall(oscillator* x, symbol* name) { queue_request(x, 0, name, -1); }

// An attribute message without a value selects nothing new.
int64_t buffer_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count < 1 || atoms == nullptr) return 0;
    queue_request(x, 0, atom_getsym(atoms), -1);
    return 0;
}

int64_t buffer_offset_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count < 1 || atoms == nullptr) return 0;
    queue_request(x, atom_getlong(atoms), current_name(x), current_size(x));
    return 0;
}

int64_t buffer_sizeinsamps_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count < 1 || atoms == nullptr) return 0;
    const int32_t n = low_32(atom_getlong(atoms));
    if (n != -1 && n != 0 && !is_power_of_two(n)) {
        object_error(x, "wavetable size must be a power of two");
        return -1;
    }
    queue_request(x, current_offset(x), current_name(x), n);
    return 0;
}

// n > 0 is tested first, so n - 1 cannot overflow.
bool is_power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

void osc_set_deferred(oscillator* x, symbol*, int64_t count, atom* atoms) {
    if (count < 3 || atoms == nullptr) return;
    const int32_t offset = low_32(atom_getlong(&atoms[0]));
    symbol* name = atom_getsym(&atoms[1]);
    const int32_t size = low_32(atom_getlong(&atoms[2]));
    const bool in_chain = shared_load(x->dsp_active) != 0;

    shared_store(x->reload_pending, int8_t{1});
    fall_back_arm(x);
    x->buffer_offset = std::max(offset, 0);
    x->buffer_sizeinsamps = size;
    if (in_chain) {
        x->buffer = name;
        osc_prepare(x);
    } else {
        // No routine of the instance runs: the binding only records the name.
        osc_bind(x, name);
    }
    show_window_attributes(x, name != no_buffer_symbol());
}

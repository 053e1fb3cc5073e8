// The selection request record: `buffer_offset`, `buffer_sizeinsamps` and
// `buffer`, written by the main thread alone inside the seqlock `request_seq`.
// A reader on another thread uses a copy only when the sequence was even and
// unchanged around it. Release stores and acquire loads of the fields order
// the sequence without fences.
#pragma once

#include <atomic>

#include "object/oscillator.h"
#include "object/shared.h"

struct selection {
    symbol* name;
    int64_t offset;
    int64_t size;
};

// Main thread.
inline void request_write_begin(oscillator* x) {
    shared_store(x->request_seq, x->request_seq + 1, std::memory_order_relaxed);
}
inline void request_write_offset(oscillator* x, int64_t offset) {
    shared_store(x->buffer_offset, offset, std::memory_order_release);
}
inline void request_write_size(oscillator* x, int64_t size) {
    shared_store(x->buffer_sizeinsamps, size, std::memory_order_release);
}
inline void request_write_name(oscillator* x, symbol* name) {
    shared_store(x->buffer, name, std::memory_order_release);
}
inline void request_write_end(oscillator* x) {
    shared_store(x->request_seq, x->request_seq + 1, std::memory_order_release);
}

// Any thread. False when the record was being written meanwhile.
inline bool selection_read(const oscillator* x, selection* out) {
    const uint32_t before = shared_load(x->request_seq, std::memory_order_acquire);
    if (before & 1u) return false;
    out->name = shared_load(x->buffer, std::memory_order_acquire);
    out->offset = shared_load(x->buffer_offset, std::memory_order_acquire);
    out->size = shared_load(x->buffer_sizeinsamps, std::memory_order_acquire);
    return shared_load(x->request_seq, std::memory_order_relaxed) == before;
}

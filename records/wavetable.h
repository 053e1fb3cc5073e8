// Bottom layer: the table record. One period of a waveform as points, each
// stored with its slope to the next.
//
// points holds 2 * size + 2 doubles: pair i (elements 2i, 2i + 1) is the value
// of point i and its slope; pair `size` is the guard pair, which no reader
// reads. Memory comes from the host's allocator; a cached table belongs to the
// cache and its record never moves (tables/cache.h).
//
// A refresh while audio runs may bring other points and another count, and
// an audio thread installs it while routines on other audio threads play the
// same table. So the points, their count and what follows from it, and their
// band-limited copies live together in a `table_points` record that never
// changes once it is current: a refresh swaps in a record of its own with one
// atomic exchange, and a reader loads `current` once per call
// (wavetable_current) and reads everything from that record. A replaced
// record goes back to the main thread with the binding that replaced it and
// is freed there. The table's own `points`, `size`, `size_real` and `mask`
// repeat the current record's for readers alone with the table (the main
// thread under the cache guard, or with audio stopped); routines never read
// them. A refresh whose requester let go of it before the audio thread took
// it waits in `refresh` for the next call of any holder, which installs it.
#pragma once

#include <cstdint>

#include "records/shared.h"

struct bandlimited_copies;
struct table_binding;

// The 4-point records of a table's points, for `interpolation cubic`:
// record i is the value and slope of point i and the 4-point form's bend
// there (dsp/lagrange.h), from its slope and its wrapped neighbours', so that
// a 4-point read loads one record, in one cache line, not three pairs. Made
// on the main thread (tables/cubic.h) when an instance plays the points in
// `cubic`; until then 4-point reads take the same operations from the pairs.
struct cubic_records {
    const double* values;  // 4 doubles a point, from a 32-byte boundary
    int64_t bytes;         // what this record and its values take
};

struct table_points {
    double* points;     // 2 * size + 2 doubles
    int32_t size;       // number of points, at least 1
    double size_real;
    int32_t mask;       // size - 1
    uint64_t stamp;     // the refresh the points come from; 0 when built
    // Band-limited copies of these points (records/bandlimit.h), or null.
    // It and `cubic` are the only fields that change: the main thread sets
    // each once, from null, when an instance asks for them; freed with the
    // record.
    bandlimited_copies* copies;
    // The 4-point records of these points, or null; set once from null by
    // the main thread like the copies, and freed with the record.
    cubic_records* cubic;
};

struct wavetable {
    double* points;
    int32_t size;       // number of points, at least 1
    double size_real;
    int32_t mask;       // size - 1
    int32_t refcount;   // references held (instances, bindings in hand-over); 0 when built
    table_points* current;   // what readers read; never null
    table_binding* refresh;  // a refresh for the next holder to install, or null
    // Nonzero while an audio thread brings the fields above `refcount` up to
    // `current` (tables/binding.cpp); through std::atomic_ref.
    int32_t mirroring;
};

// The points t plays now, with their count and copies: one load, for any
// thread. Null for no table.
inline const table_points* wavetable_current(const wavetable* t) {
    return t != nullptr ? shared_load(t->current, std::memory_order_acquire) : nullptr;
}

// The copies of p, or null; set once by the main thread.
inline const bandlimited_copies* table_points_copies(const table_points* p) {
    return shared_load(p->copies, std::memory_order_acquire);
}

// The 4-point records' values of p, or null; set once by the main thread.
inline const double* table_points_cubic(const table_points* p) {
    const cubic_records* c = shared_load(p->cubic, std::memory_order_acquire);
    return c != nullptr ? c->values : nullptr;
}

// t's own fields as p has them.
inline void wavetable_mirror(wavetable* t, const table_points* p) {
    t->points = p->points;
    t->size = p->size;
    t->size_real = p->size_real;
    t->mask = p->mask;
}

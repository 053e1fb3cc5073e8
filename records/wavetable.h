// Bottom layer: the table record. One period of a waveform as points, each
// stored with its slope to the next.
//
// points holds 2 * size + 2 doubles: pair i (elements 2i, 2i + 1) is the value
// of point i and its slope; pair `size` is the guard pair, which no reader
// reads. Memory comes from the host's allocator; a cached table belongs to the
// cache and its record never moves (tables/cache.h). A refresh while audio
// runs replaces the points array as a whole (tables/handover.h), so a reader
// always sees one complete set of points; one that changes the point count
// changes the size fields with it, on the audio thread, between two calls.
// A refresh whose requester let go of it before the audio thread took it
// waits in `refresh` for the next call of any holder, which installs it.
#pragma once

#include <cstdint>

struct bandlimited_copies;
struct table_binding;

struct wavetable {
    double* points;
    int32_t size;       // number of points, at least 1
    double size_real;
    int32_t mask;       // size - 1
    int32_t refcount;   // references held (instances, bindings in hand-over); 0 when built
    uint64_t stamp;     // the refresh the points come from; 0 when built
    // Band-limited copies of the points (records/bandlimit.h), or null; made
    // on the main thread once an instance asks for them, replaced with the
    // points by a refresh, freed with the table.
    bandlimited_copies* copies;
    table_binding* refresh;  // a refresh for the next holder to install, or null
    // Nonzero while an audio thread installs refreshed points (binding.cpp);
    // through std::atomic_ref.
    int32_t refreshing;
};

// The count of t's points and the two fields that follow from it.
inline void wavetable_set_size(wavetable* t, int32_t n) {
    t->size = n;
    t->size_real = static_cast<double>(n);
    t->mask = n - 1;
}

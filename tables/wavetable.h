// One period of a waveform as points, each stored with its slope to the next.
//
// points holds 2 * size + 2 doubles: pair i (elements 2i, 2i + 1) is the value
// of point i and its slope; pair `size` is the guard pair, which no reader
// reads. Memory comes from the host's allocator; a cached table belongs to the
// cache and its record never moves (tables/cache.h). A refresh while audio
// runs replaces the points array as a whole (tables/handover.h), so a reader
// always sees one complete set of points.
#pragma once

#include <cstdint>

struct bandlimited_copies;

struct wavetable {
    double* points;
    int32_t size;       // number of points, at least 1
    double size_real;
    int32_t mask;       // size - 1
    double mask_real;
    int32_t refcount;   // references held (instances, bindings in hand-over); 0 when built
    uint64_t stamp;     // the refresh the points come from; 0 when built
    // Band-limited copies of the points (tables/bandlimit.h), or null; made
    // on the main thread once an instance asks for them, replaced with the
    // points by a refresh, freed with the table.
    bandlimited_copies* copies;
};

// A new table from count (at least 1) values; a count of 513 gives 512
// points. Null when memory runs out (nothing is left allocated).
wavetable* wavetable_from_doubles(const double* values, int32_t count);

// A new table from the samples at positions 0, stride, 2 * stride... of first
// (and, for a count of 513, position 512 * stride, which becomes the guard
// pair). Samples at positions at or past `available` are read as 0, so the
// builder never reads outside the data. Null when memory runs out.
wavetable* wavetable_from_samples(const float* first, int32_t count, int32_t stride,
                                  int64_t available);

// Rewrites the points of t in place from new samples, under the same rules;
// size fields, refcount and the points array stay.
void wavetable_fill_from_samples(wavetable* t, const float* first, int32_t stride,
                                 int64_t available);

// A points array for a table of size points, filled from samples as
// wavetable_fill_from_samples fills a table; null when memory runs out.
double* wavetable_points_from_samples(int32_t size, const float* first, int32_t stride,
                                      int64_t available);
void wavetable_points_free(double* points);

// Gives back the points, the copies and the record, cleared first. Null is
// ignored.
void wavetable_free(wavetable* t);

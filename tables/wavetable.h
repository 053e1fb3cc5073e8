// Tables layer: building and freeing wavetables (the record:
// records/wavetable.h).
#pragma once

#include <cstdint>

#include "records/wavetable.h"

// A new table from count (at least 1) values; a count of 513 gives 512
// points. Null when memory runs out (nothing is left allocated).
wavetable* wavetable_from_doubles(const double* values, int32_t count);

// A new table from the samples at positions 0, stride, 2 * stride... of first
// (and, for a count of 513, position 512 * stride, which becomes the guard
// pair). Samples at positions at or past `available` are read as 0, so the
// builder never reads outside the data. Null when memory runs out.
wavetable* wavetable_from_samples(const float* first, int32_t count, int32_t stride,
                                  int64_t available);

// The points a table made from count values has: count, but 512 for 513.
int32_t wavetable_size_for_count(int32_t count);

// The points a refresh brings, in a record of their own: size points
// filled from samples by the point rule, samples at or past `available` as 0,
// the guard a copy of pair 0; stamp 0 and no copies. Null when memory runs
// out.
table_points* wavetable_points_from_samples(int32_t size, const float* first, int32_t stride,
                                            int64_t available);
// Gives back the record, its points and its copies. Null is ignored.
void wavetable_points_free(table_points* p);

// Gives back the current points, their copies and the record, cleared first.
// Null is ignored.
void wavetable_free(wavetable* t);

// Making the 4-point records of a table's points (records/wavetable.h).
// Main thread.
#pragma once

#include <cstdint>

#include "records/wavetable.h"

// The records of the size pairs at points: each point's value and slope
// again, and the 4-point form's bend from its slope and the slopes before
// and after it, wrapped as the form reads them. Null when memory runs out.
cubic_records* cubic_records_build(const double* points, int32_t size);
// Null is ignored.
void cubic_records_free(cubic_records* c);

// Gives t's current points their records when they have none yet, published
// with one store that audio threads read with acquire. Main thread; nothing
// when t is null or memory runs out (t is then read from its pairs).
void wavetable_add_cubic(wavetable* t);
// The same for the points p (refreshed points not installed yet, say), while
// this thread keeps them alive; nothing when p is null.
void points_add_cubic(table_points* p);

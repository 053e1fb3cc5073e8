// Making band-limited copies of a table (records/bandlimit.h). Main thread.
#pragma once

#include <cstdint>

#include "records/bandlimit.h"
#include "records/wavetable.h"

// The copies of a table of size points whose values are values[0],
// values[stride], ...; null when the table has nothing to band-limit (fewer
// than 4 points), when memory runs out, or where the module is built without
// FFTW. Main thread only.
bandlimited_copies* bandlimit_build(const double* values, int32_t size, int32_t stride);
// Plans, once for the process, every transform the copies of any table
// need but the one of a table's own size, so that a table's copies cost only
// their making. Main thread; what it leaves undone is planned when used.
void bandlimit_prepare();
// Null is ignored.
void bandlimit_free(bandlimited_copies* c);

// Gives t's current points their copies when they have none yet; they are
// published with one store that audio threads read with acquire. Main
// thread; nothing when t is null or memory runs out (t then plays as it is).
void wavetable_add_copies(wavetable* t);
// The same for the points p (refreshed points not installed yet, say), while
// this thread keeps them alive; nothing when p is null.
void points_add_copies(table_points* p);

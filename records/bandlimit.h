// Bottom layer: the band-limited copies of a wavetable, for playback
// without aliasing, and which of them a routine call plays.
//
// A table of n points holds harmonics 1 to n / 2. Each copy keeps the
// harmonics up to a limit (1, 2, 4, ... and all of them) and holds many more
// points than it keeps harmonics, so that the interpolation's own images lie
// far below the signal. A routine call plays the copy with the most harmonics
// whose highest one, at the call's speed, stays below keep_limit of the
// sample rate: harmonics past the Nyquist frequency up to that limit fold
// back above it (above 18 kHz at 48 kHz), where they are not heard. Near a
// copy's limit the call mixes it with the next copy down, so a sweep fades
// the harmonics out instead of switching them off.
//
// Copies are made on the main thread (tables/bandlimit.h) and belong to
// their table; the audio thread only reads them. When the memory budget
// cannot hold a copy of every harmonic, the table itself is the top level,
// for the slowest speeds.
#pragma once

#include <cstdint>

// Speeds in turns per sample (the fundamental over the sample rate), folded
// into [0, 0.5].
constexpr double keep_limit = 0.625;  // highest harmonic a level may play
constexpr double fade_start = 0.605;  // where the fade to the next level starts
constexpr int32_t max_levels = 24;
constexpr int64_t copies_budget_bytes = 2 * 1024 * 1024;

struct bandlimit_level {
    // values[-1] to values[size + 1]: the points with a guard before and two
    // after, so that a read of four neighbours never wraps. Null for the
    // table itself.
    const double* values;
    int64_t mask;        // size - 1; copies hold a power of two of points
    double ratio;        // copy positions per table position
    double harmonics;    // the highest harmonic kept
};

struct bandlimited_copies {
    int32_t count;                       // levels, most harmonics first
    bandlimit_level levels[max_levels];
    double* block;                       // every copy's values, one allocation
    int64_t bytes;                       // what this record and its block take
};

// Which levels a call at speed plays: `first` alone, or mixed towards
// `second` by weight (0 plays first only).
struct level_choice {
    int32_t first;
    int32_t second;
    double weight;
};

// The levels of a choice themselves: first (never the table) alone, or mixed
// towards second (when not null) by weight.
struct copies_pick {
    const bandlimit_level* first;
    const bandlimit_level* second;
    double weight;
};

inline level_choice bandlimit_choose(const bandlimited_copies* c, double speed) {
    int32_t k = 0;
    while (k + 1 < c->count && !(c->levels[k].harmonics * speed < keep_limit)) ++k;
    if (k + 1 >= c->count) return {k, k, 0.0};
    const double w = (c->levels[k].harmonics * speed - fade_start) / (keep_limit - fade_start);
    if (!(w > 0.0)) return {k, k, 0.0};
    return {k, k + 1, w < 1.0 ? w : 1.0};
}


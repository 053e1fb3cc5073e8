// The playback modes' lookups: 4-point Lagrange interpolation on a table,
// and reads of band-limited copies (tables/bandlimit.h), linear or cubic.
//
// The 4-point form reads the points before and after the pair it lies in,
// wrapped for any point count. It is written in differences (the stored
// slopes on a table), which stay small where the waveform is smooth, so
// rounding does not swamp its fourth-order accuracy.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/lagrange.h"
#include "dsp/lookup.h"
#include "records/bandlimit.h"
#include "records/oscillator.h"
#include "records/shared.h"
#include "records/wavetable.h"

// The cubic at point j, fraction frac (in (-1, 1), as truncation leaves it),
// of a table of (value, slope) pairs.
template <class Index>
inline double table_cubic_at(const table_view<Index>& t, int64_t j, double frac) {
    if (frac < 0.0) {
        frac += 1.0;
        j = t.index(j - 1);
    }
    const double* pair = t.points + 2 * j;
    const double before = t.points[2 * t.index(j - 1) + 1];
    const double after = t.points[2 * t.index(j + 1) + 1];
    return lagrange4(pair[0], pair[1], before, after, frac);
}

// The 4-point form at a reduced position r (j + frac, in (-1, size]).
template <class Index>
inline double table_cubic_read(const table_view<Index>& t, double r) {
    const int64_t i = position_truncate(r);
    return table_cubic_at(t, t.index(i), r - static_cast<double>(i));
}

// Position q, whose integer part is i, reduced into the table as the modes
// read it: q itself where i is a point already (so -0 stays -0), otherwise
// j + frac.
template <class Index>
inline double position_reduce(const table_view<Index>& t, double q, int64_t i) {
    if (t.index.keeps(i)) return q;
    return static_cast<double>(t.index(i)) + (q - static_cast<double>(i));
}

// A copy read at table position r (in (-1, size] of the table), linear or
// cubic; the guards spare the wrap.
template <bool cubic>
inline double copy_read(const bandlimit_level& level, double r) {
    const double q = r * level.ratio;
    const int64_t i = position_truncate(q);
    double x = q - static_cast<double>(i);
    // The point below, in unsigned arithmetic: an infinite position truncates
    // to INT64_MIN, which has no integer below it.
    auto below = static_cast<uint64_t>(i);
    if (x < 0.0) {
        x += 1.0;
        below -= 1;
    }
    const double* v = level.values + (below & static_cast<uint64_t>(level.mask));
    if constexpr (cubic) {
        return lagrange4(v[0], v[1] - v[0], v[0] - v[-1], v[2] - v[1], x);
    } else {
        return v[0] + x * (v[1] - v[0]);
    }
}

// Copy a at table position r, mixed towards copy b (when not null) by weight.
template <bool cubic>
inline double copies_read_at(const bandlimit_level& a, const bandlimit_level* b, double weight,
                             double r) {
    const double s = copy_read<cubic>(a, r);
    return b == nullptr ? s : s + weight * (copy_read<cubic>(*b, r) - s);
}

// How an instance plays its table in this call. Without either mode the
// routines take their own loops, sample for sample as before.
struct playback_mode {
    bool cubic;
    const bandlimited_copies* copies;  // null: the table alone
    bool requested() const { return cubic || copies != nullptr; }
};

inline playback_mode playback_mode_of(const oscillator* x, const table_points* t,
                                      const symbol* cubic_symbol) {
    playback_mode m{shared_load(x->interpolation) == cubic_symbol, nullptr};
    if (shared_load(x->antialias) != 0) {
        m.copies = shared_load(t->copies, std::memory_order_acquire);
    }
    return m;
}

// A change of position in turns folded into [0, 0.5]: a turn and a bit
// moves as far as the bit. Not a number, and values past 2^51 turns (whole
// turns), give 0.
inline double speed_fold(double turns) {
    constexpr double big = 2251799813685248.0;  // 2^51
    if (!(std::fabs(turns) < big)) return 0.0;
    constexpr double rounder = 6755399441055744.0;  // 1.5 * 2^52: adds to the nearest integer
    const double nearest = (turns + rounder) - rounder;
    return std::fabs(turns - nearest);
}

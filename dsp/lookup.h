// DSP layer: the table lookup every audio routine uses, and the position
// helpers.
//
// A position's integer part is truncated toward zero and reduced into the
// table by floor modulo its size (-1 reads the last point); the fraction is
// kept, and the point's stored slope interpolates with one multiplication and
// one addition. For a power-of-two size the floor modulo is the AND with the
// mask; any other size takes compare-and-subtract. Truncation goes through 64
// bits, which is exact wherever a 32-bit truncation is and keeps positions
// past the 32-bit range well defined.
//
// Integer limits: a table holds at most INT32_MAX points (its size is an
// int32_t), so the element 2 j + 1 of a point j, and an index a few tables
// out, are far inside 64 bits. Doubles hold every integer below 2^53 exactly,
// so j + frac and i as a double are exact for any position that keeps a
// fraction (position_sanitize restarts one of 2^52 or more).
#pragma once

#include <cmath>
#include <cstdint>

#include "records/shared.h"
#include "records/wavetable.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Integer part of q toward zero. NaN and magnitudes past the 64-bit range
// give INT64_MIN (the processor's own answer), never undefined behaviour.
inline int64_t position_truncate(double q) {
#if defined(__x86_64__) || defined(_M_X64)
    return _mm_cvttsd_si64(_mm_set_sd(q));
#else
    if (!(q > -9.2e18 && q < 9.2e18)) return INT64_MIN;
    return static_cast<int64_t>(q);
#endif
}

// Floor modulo a power-of-two size: the AND with size - 1.
struct index_by_mask {
    int64_t mask;
    int64_t operator()(int64_t i) const { return i & mask; }
    // The index is a point of the table already.
    bool keeps(int64_t i) const { return static_cast<uint64_t>(i) <= static_cast<uint64_t>(mask); }
    int64_t points() const { return mask + 1; }
};

// Floor modulo any other size. The positions the routines carry lie a few
// tables out at most (a lane moves by four increments, each within a table),
// so compare-and-subtract (or -add) brings them in; only an index further out
// (a phase signal many turns away) divides.
struct index_by_size {
    int64_t size;
    int64_t operator()(int64_t i) const {
        for (int step = 0; step < 5; ++step) {
            if (static_cast<uint64_t>(i) < static_cast<uint64_t>(size)) return i;
            i += i < 0 ? size : -size;
        }
        i %= size;
        return i < 0 ? i + size : i;
    }
    bool keeps(int64_t i) const { return static_cast<uint64_t>(i) < static_cast<uint64_t>(size); }
    int64_t points() const { return size; }
};

// Floor modulo any size for a position carried unreduced that moves by less
// than a table between lookups: the last point moved on by the change of the
// integer part, then one compare-and-subtract (or -add). Unsigned arithmetic
// wraps where a non-number's index would overflow; such a jump divides.
struct index_following {
    int64_t size;
    int64_t last_i;
    int64_t last_j;
    int64_t operator()(int64_t i) {
        const uint64_t n = static_cast<uint64_t>(size);
        uint64_t j = static_cast<uint64_t>(last_j) + static_cast<uint64_t>(i) -
                     static_cast<uint64_t>(last_i);
        if (j >= n) {
            if (j - n < n) {
                j -= n;
            } else if (j + n < n) {
                j += n;
            } else {
                j = static_cast<uint64_t>(index_by_size{size}(i));
            }
        }
        last_i = i;
        last_j = static_cast<int64_t>(j);
        return last_j;
    }
};

// What a routine reads of its table, with the reduction that fits its size.
template <class Index>
struct table_view {
    const double* points;
    double size_real;
    Index index;
    // The points' 4-point records (records/wavetable.h), or null: the 4-point
    // reads then take the same operations from the pairs.
    const double* cubic = nullptr;
};

// Calls f with the view of the points t that fits their size, with the
// records cubic (or null), then args, and returns what f returns. t is one
// record, loaded once by the caller (wavetable_current): another audio thread
// may swap in a sharer's refresh meanwhile, which this call does not see.
// Always inline and without a lambda of its own, so that f, when built for
// another instruction path, is taken into the caller of that path.
template <class F, class... Args>
[[gnu::always_inline]] inline decltype(auto) with_view_and_records(const table_points* t,
                                                                   const double* cubic, F&& f,
                                                                   Args&&... args) {
    if ((t->size & t->mask) == 0) {
        return f(table_view<index_by_mask>{t->points, t->size_real, {t->mask}, cubic}, args...);
    }
    return f(table_view<index_by_size>{t->points, t->size_real, {t->size}, cubic}, args...);
}

// The same without the records, for the reads that never take them.
template <class F, class... Args>
[[gnu::always_inline]] inline decltype(auto) with_table_view(const table_points* t, F&& f,
                                                             Args&&... args) {
    return with_view_and_records(t, nullptr, f, args...);
}

// The same with the points' 4-point records, when they have them.
template <class F, class... Args>
[[gnu::always_inline]] inline decltype(auto) with_cubic_view(const table_points* t, F&& f,
                                                             Args&&... args) {
    return with_view_and_records(t, table_points_cubic(t), f, args...);
}

// Point index i of t reduced into 0 .. size - 1 (floor modulo).
inline int64_t table_index(const table_points* t, int64_t i) {
    return with_table_view(t, [i](auto view) { return view.index(i); });
}

// A view for a position that starts at p and is carried unreduced: the AND
// reduces any position, other sizes follow the position from its start.
inline table_view<index_by_mask> following_from(table_view<index_by_mask> t, double) {
    return t;
}
inline table_view<index_following> following_from(table_view<index_by_size> t, double p) {
    const int64_t i = position_truncate(p);
    return {t.points, t.size_real, {t.index.size, i, t.index(i)}, t.cubic};
}

// The sample at position q of a table, whose integer part toward zero is i;
// *reduced receives q brought into the table, j + frac.
template <class Index>
inline double table_lookup_at(table_view<Index>& t, double q, int64_t i, double* reduced) {
    const double frac = q - static_cast<double>(i);
    const int64_t j = t.index(i);
    const double* pair = t.points + 2 * j;
    *reduced = static_cast<double>(j) + frac;
    return frac * pair[1] + pair[0];
}

// The sample at position q, which lies within the 64-bit range or is not a
// number (which spoils only its own sample).
template <class Index>
inline double table_lookup(table_view<Index>& t, double q, double* reduced) {
    return table_lookup_at(t, q, position_truncate(q), reduced);
}

// The position of the lookup at *turns of a phase signal from the carried
// position p, and *i_out its integer part; *ph_out receives the phase's share
// in table positions, which the routine takes off again. Any finite phase and position read the table: a position that the
// truncation cannot hold is, when finite, past the 64-bit range and holds no
// fraction, so fmod (which is exact) brings it into the table; a phase of
// 2^52 turns or more is a whole number of turns, which adds nothing (its
// product with the size could overflow). Non-numbers go on as they are.
// table_lookup_phase reads the table there.
inline double phase_position(double size_real, const double* turns, double p, double* ph_out,
                             int64_t* i_out) {
    double ph = size_real * *turns;
    double q = ph + p;
    int64_t i = position_truncate(q);
    if (i == INT64_MIN) [[unlikely]] {
        if (std::isfinite(*turns) && !(std::fabs(*turns) < 4503599627370496.0)) ph = 0.0;
        q = ph + p;
        if (std::isfinite(q)) q = std::fmod(q, size_real);
        i = position_truncate(q);
    }
    *ph_out = ph;
    *i_out = i;
    return q;
}

template <class Index>
inline double table_lookup_phase(table_view<Index>& t, const double* turns, double p,
                                 double* ph_out, double* reduced) {
    int64_t i;
    const double q = phase_position(t.size_real, turns, p, ph_out, &i);
    return table_lookup_at(t, q, i, reduced);
}

// A position carried from one call to the next: kept while it is finite and
// small enough to hold a fraction, otherwise restarted at 0.
inline double position_sanitize(double p) {
    return std::fabs(p) < 4503599627370496.0 ? p : 0.0;
}

// Position p carried into table t: the integer part reduced into the table,
// the fraction kept; the position is not scaled by the ratio of the sizes.
inline double position_carry(double p, const table_points* t) {
    const int64_t i = position_truncate(p);
    const double carried = static_cast<double>(table_index(t, i)) + (p - static_cast<double>(i));
    return position_sanitize(carried);
}

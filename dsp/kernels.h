// DSP layer: the loops of the routines without signals and of the frequency-
// signal routine, in the forms the processor can run. Every form writes the
// same bits as the plain rule of dsp/lookup.h, with a shorter chain from one
// position to the next: where a lookup needs no reduction j + frac is the
// position itself, and where it needs whole tables added or taken off, that sum
// rounds to the same bits.
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/lookup.h"

enum class kernel_path { portable, avx2 };

// Whether this processor runs the path; portable always.
bool kernel_path_available(kernel_path path);
// The path the routines take: the fastest available, unless forced.
extern std::atomic<kernel_path> kernel_path_chosen;
inline kernel_path kernel_path_current() {
    return kernel_path_chosen.load(std::memory_order_relaxed);
}
// For tests: makes the routines take path (an unavailable one is ignored).
void kernel_path_force(kernel_path path);

// count samples of the one-by-one rule from position p: sample n is the
// lookup at p, then p := (j + frac) + inc. The next position.
template <class Index>
double kernel_scalar(table_view<Index>& t, double p, double inc, double* out, int32_t count) {
    int32_t n = 0;
    // With an increment of -0 a position of -0 would stay -0, where j + frac
    // is +0: the plain rule then (the position does not move anyway).
    const bool plain = inc == 0.0 && std::signbit(inc);
    while (n < count && !plain) {
        // The loop leaves at a reduction, so from one position to the next
        // there is the addition alone.
        for (; n < count; ++n) {
            const int64_t i = position_truncate(p);
            if (!t.index.keeps(i)) break;
            const double frac = p - static_cast<double>(i);
            const double* pair = t.points + 2 * i;
            out[n] = frac * pair[1] + pair[0];
            p = p + inc;
        }
        if (n == count) break;
        double reduced;
        out[n] = table_lookup(t, p, &reduced);
        p = reduced + inc;
        ++n;
    }
    for (; n < count; ++n) {
        double reduced;
        out[n] = table_lookup(t, p, &reduced);
        p = reduced + inc;
    }
    return p;
}

// The reduced position of a lookup at p (j + frac), from p alone where its
// index lies within a table of the range: p itself, or p less or plus one
// table size, which rounds the same exact sum (no truncation in the chain
// from one position to the next). For an index in [-size, 2 size).
inline double reduced_near(double p, double size) {
    const double off = p >= size ? -size : (p <= -1.0 ? size : 0.0);
    return p + off;  // p + 0 also turns -0 into the +0 of j + frac
}

inline bool index_near(int64_t i, int64_t size) { return i >= -size && i < 2 * size; }

// The neighbours of a finite double.
inline double next_up(double x) {
    if (x == 0.0) return std::numeric_limits<double>::denorm_min();
    int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits += x > 0.0 ? 1 : -1;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
inline double next_down(double x) { return -next_up(-x); }

// Where a bound's search starts: level - step moved by half the spacing of
// the doubles next to level on the side the sums come from, since sums
// within it round onto level; the bound lies within a unit or two of it.
// outwards: the direction, in bit patterns of a positive double, from the
// positions whose next one stays short of level to those whose next reaches.
struct bound_guess {
    double start;
    int64_t outwards;
};

inline bound_guess guess_bound(double step, double level) {
    const bool up = !(step < 0.0);
    // Up, level lies above the positions, down below them: either way the
    // sums come from the side towards 0.
    double half = 0.0;
    if (level > 0.0 && level <= std::numeric_limits<double>::max()) {
        half = (level - next_down(level)) * 0.5;
    } else if (level < 0.0 && level >= -std::numeric_limits<double>::max()) {
        half = (next_up(level) - level) * 0.5;
    }
    const double c = level - step;
    return {up ? c - half : c + half, up ? int64_t{1} : int64_t{-1}};
}

// The bound that tells from a position r whether its next one, r + step,
// reaches level: for a step of +0 or more r + step >= level exactly when
// r >= the bound, for a negative step r + step <= level exactly when r <=
// the bound. Found near guess_bound by trying the additions themselves,
// whose rounding never moves backwards. False when it lies further away.
inline bool step_bound(double step, double level, double* bound) {
    const bool up = !(step < 0.0);
    double c = guess_bound(step, level).start;
    const auto reaches = [&](double r) { return up ? r + step >= level : r + step <= level; };
    for (int tries = 0; tries < 8; ++tries) {
        if (!reaches(c)) {
            c = up ? next_up(c) : next_down(c);
            continue;
        }
        const double inner = up ? next_down(c) : next_up(c);
        if (reaches(inner)) {
            c = inner;
            continue;
        }
        *bound = c;
        return true;
    }
    return false;
}

// From a reduced position r (in (-1, size)) the next, r + step, leaves the
// table on one side only: at size or past it for a step of +0 or more, at
// -1 or below for a negative one. Whether it does follows from r against
// the bound step_bound finds for this level.
inline double wrap_level(double size, double step) { return step < 0.0 ? -1.0 : size; }

// A bound through a hint: how many bit patterns outwards from its guess it
// lay at the last call. A call with the same step and level checks the hint
// with two additions instead of searching; a wrong hint (a new step, another
// table, a hint never set) costs the search and is replaced. Any hint gives
// the right bound.

// The bit patterns a hint points at: the bound and its inner neighbour, both
// positive finite doubles (so that they are neighbours), or false. A hint
// moves at most 256 patterns from a guess that far inside that range.
inline bool hinted_patterns(const bound_guess& guess, int32_t hint, int64_t* at, int64_t* inner) {
    constexpr uint64_t infinity_bits = 0x7FF0000000000000;
    uint64_t bits;
    std::memcpy(&bits, &guess.start, sizeof bits);
    if (bits - 257 >= infinity_bits - 514 || hint < -256 || hint > 256) return false;
    *at = static_cast<int64_t>(bits) + guess.outwards * hint;
    *inner = *at - guess.outwards;
    return true;
}

// True when the bound lies hint patterns outwards from guess.
inline bool bound_hint_holds(double step, double level, int32_t hint, bound_guess* guess) {
    *guess = guess_bound(step, level);
    int64_t at, inner;
    if (!hinted_patterns(*guess, hint, &at, &inner)) return false;
    const bool up = !(step < 0.0);
    const auto reaches = [&](int64_t b) {
        double r;
        std::memcpy(&r, &b, sizeof r);
        return up ? r + step >= level : r + step <= level;
    };
    return reaches(at) && !reaches(inner);
}

// Where the hint does not hold: the bound searched, and the hint replaced.
// False where step_bound is.
inline bool bound_rehinted(double step, double level, const bound_guess& guess, int8_t* hint,
                           double* bound) {
    *hint = 0;
    if (!step_bound(step, level, bound)) return false;
    int64_t start, found;
    std::memcpy(&start, &guess.start, sizeof start);
    std::memcpy(&found, bound, sizeof found);
    const int64_t units = (found - start) * guess.outwards;
    if (units >= -127 && units <= 127) *hint = static_cast<int8_t>(units);
    return true;
}

// The bound through *hint: the hinted one where it holds, otherwise as
// bound_rehinted.
inline bool hinted_bound(double step, double level, int8_t* hint, double* bound) {
    bound_guess guess;
    if (!bound_hint_holds(step, level, *hint, &guess)) [[unlikely]] {
        return bound_rehinted(step, level, guess, hint, bound);
    }
    int64_t bits;
    std::memcpy(&bits, &guess.start, sizeof bits);
    bits += guess.outwards * *hint;
    std::memcpy(bound, &bits, sizeof bits);
    return true;
}

// Steps of a table or more on a power-of-two table: from a reduced position
// r the next one lies in one of three tables, counted from the nearest it
// can reach; the bounds tell which, and offset[k] brings it back into the
// table (j + frac is the position less a whole number of tables).
struct far_steps {
    double offset[3];
    double bound[2];
};

// The tables a position lies beyond, as the lookup's AND counts them: a
// whole number of tables, so the shift divides exactly.
inline int64_t tables_beyond(double p, int64_t mask) {
    const int64_t i = position_truncate(p);
    return (i - (i & mask)) >> std::popcount(static_cast<uint64_t>(mask));
}

// False where the bounds lie out of reach or the positions could leave the
// 32-bit range. hints: the two bounds' hinted_bound hints.
inline bool far_steps_for(int64_t mask, double step, far_steps* f, int8_t* hints) {
    const double size = static_cast<double>(mask + 1);
    if (!(std::fabs(step) < 4.0 * size) || size > 268435456.0 || size < 2.0) return false;
    const bool up = !(step < 0.0);
    // The nearest table the next position can lie in, from the reduced
    // position furthest back.
    const int64_t m = tables_beyond(up ? next_up(-1.0) + step : next_down(size) + step, mask);
    const int64_t towards = up ? 1 : -1;
    for (int k = 0; k < 3; ++k) {
        const int64_t tables = m + towards * k;
        f->offset[k] = tables == 0 ? 0.0 : -static_cast<double>(tables) * size;
    }
    for (int k = 0; k < 2; ++k) {
        // Up: the next position at m + k + 1 tables or beyond; down: at
        // m - k - 1 tables or fewer, which starts at (m - k) size - 1 (the
        // truncation counts a position above -1 as in the table).
        const double level = up ? static_cast<double>(m + k + 1) * size
                                : static_cast<double>(m - k) * size - 1.0;
        if (!hinted_bound(step, level, &hints[k], &f->bound[k])) return false;
    }
    return true;
}

// groups groups of four lanes: sample 4g + k is the lookup at lane k, then
// lane k := (j + frac) + step. lanes is read and written.
template <class Index>
void kernel_lanes4_portable(table_view<Index>& t, double lanes[4], double step, double* out,
                            int32_t groups) {
    const int64_t size = t.index.points();
    const double size_real = t.size_real;
    for (int32_t g = 0; g < groups; ++g) {
        double* o = out + 4 * g;
        int64_t i[4];
        bool near = true;
        for (int k = 0; k < 4; ++k) {
            i[k] = position_truncate(lanes[k]);
            near = near && index_near(i[k], size);
        }
        if (!near) [[unlikely]] {
            for (int k = 0; k < 4; ++k) {
                double reduced;
                o[k] = table_lookup(t, lanes[k], &reduced);
                lanes[k] = reduced + step;
            }
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const double frac = lanes[k] - static_cast<double>(i[k]);
            const double* pair = t.points + 2 * t.index(i[k]);
            o[k] = frac * pair[1] + pair[0];
            lanes[k] = reduced_near(lanes[k], size_real) + step;
        }
    }
}

// The four lanes from p0, each lane the one before plus inc, stepping by
// 4 inc: groups groups written, the position of lane 0 after them returned.
template <class Index>
double kernel_unrolled4_portable(table_view<Index>& t, double p0, double inc, double* out,
                                 int32_t groups) {
    double lanes[4];
    lanes[0] = p0;
    lanes[1] = lanes[0] + inc;
    lanes[2] = lanes[1] + inc;
    lanes[3] = lanes[2] + inc;
    kernel_lanes4_portable(t, lanes, inc * 4.0, out, groups);
    return lanes[0];
}

// fmod(f, rate) is f itself when |f| < rate: the library call only when it
// changes something.
inline double frequency_reduce(double f, double rate) {
    return std::fabs(f) < rate ? f : std::fmod(f, rate);
}

// count (at least 1) samples of a frequency signal from the unreduced
// position p: sample n is the lookup at p, then p := p + f k, f the signal
// reduced modulo the rate sr. *last_f receives the last f; returns the
// last lookup's j + frac plus its advance.
template <class Index>
double kernel_freq_signal(table_view<Index>& t, double p, double sr, double k,
                          const double* freq_in, double* out, int32_t count, double* last_f) {
    double f = 0.0;
    double advance = 0.0;
    double reduced = 0.0;
    for (int32_t n = 0; n < count; ++n) {
        f = frequency_reduce(freq_in[n], sr);
        out[n] = table_lookup(t, p, &reduced);
        advance = f * k;
        p = p + advance;
    }
    *last_f = f;
    return reduced + advance;
}

// The same, four lookups in one register; only where kernel_path_available.
double kernel_freq_signal_avx2(table_view<index_by_mask>& t, double p, double sr, double k,
                               const double* freq_in, double* out, int32_t count,
                               double* last_f);

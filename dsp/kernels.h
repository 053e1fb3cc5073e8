// DSP layer: the loops of the routines without signals and of the frequency-
// signal routine, in the forms the processor can run. Every form writes the
// same bits as the plain rule of dsp/lookup.h, with a shorter chain from one
// position to the next: where a lookup needs no reduction j + frac is the
// position itself, and where it needs whole tables added or taken off, that sum
// rounds to the same bits.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/lookup.h"
#include "records/bandlimit.h"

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

// The level a reduced position r (in (-1, size)) crosses when its next one,
// r + step, leaves the table: size for a step of +0 or more, -1 for a
// negative one. A step below size - 1 in magnitude leaves on that side only.
inline double wrap_level(double size, double step) { return step < 0.0 ? -1.0 : size; }

// The wrap bound: for a step of +0 or more r + step >= level exactly when
// r >= the bound, for a negative step r + step <= level exactly when r <=
// the bound. The search tries the additions themselves, whose rounding never
// moves backwards, from level - step moved half a spacing of the doubles
// next to level towards the side the sums come from (sums within it round
// onto level), so it ends within a unit or two. False when the bound lies
// further away than the search goes.
inline bool wrap_bound(double step, double level, double* bound) {
    const bool up = !(step < 0.0);
    double half = 0.0;
    if (level > 0.0 && level <= std::numeric_limits<double>::max()) {
        half = (level - next_down(level)) * 0.5;
    } else if (level < 0.0 && level >= -std::numeric_limits<double>::max()) {
        half = (next_up(level) - level) * 0.5;
    }
    double c = up ? (level - step) - half : (level - step) + half;
    const auto reaches = [&](double r) { return up ? r + step >= level : r + step <= level; };
    for (int tries = 0; tries < 8; ++tries) {
        if (!reaches(c)) {
            c = up ? next_up(c) : next_down(c);
            continue;
        }
        const double inner = up ? next_down(c) : next_up(c);
        if (!reaches(inner)) {
            *bound = c;
            return true;
        }
        c = inner;
    }
    return false;
}

// groups groups of four lanes: sample 4g + k is the lookup at lane k, then
// lane k := (j + frac) + step. lanes is read and written.
template <class Index>
void kernel_lanes4_portable(table_view<Index>& t, double lanes[4], double step, double* out,
                            int32_t groups) {
    for (int32_t g = 0; g < groups; ++g) {
        for (int k = 0; k < 4; ++k) {
            double reduced;
            out[4 * g + k] = table_lookup(t, lanes[k], &reduced);
            lanes[k] = reduced + step;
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

// The unrolled routine's four lanes from p0 (kernel_unrolled4_portable's
// positions) read in the 4-point form of dsp/modes.h, four lookups in one
// register; only where kernel_path_available.
double kernel_unrolled4_cubic_avx2(table_view<index_by_mask>& t, double p0, double inc,
                                   double* out, int32_t groups);
double kernel_unrolled4_cubic_avx2(table_view<index_by_size>& t, double p0, double inc,
                                   double* out, int32_t groups);

// The modes' loop of a frequency signal (dsp/perform_modes.cpp) read in the
// 4-point form of dsp/modes.h, four lookups in one register: count (at least
// 1) samples from the unreduced position p; returns the last sample's reduced
// position plus its advance. Only where kernel_path_available.
double kernel_freq_signal_cubic_avx2(const table_view<index_by_mask>& t, double p, double sr,
                                     double k, const double* freq_in, double* out,
                                     int32_t count);
double kernel_freq_signal_cubic_avx2(const table_view<index_by_size>& t, double p, double sr,
                                     double k, const double* freq_in, double* out,
                                     int32_t count);

// The table at a phase signal alone (frequency 0) in the 4-point form, four
// lookups in one register; only where kernel_path_available.
void kernel_phase_alone_cubic_avx2(const table_view<index_by_mask>& t, const double* turns,
                                   double* out, int32_t count);
void kernel_phase_alone_cubic_avx2(const table_view<index_by_size>& t, const double* turns,
                                   double* out, int32_t count);

// The band-limited copies of c at a phase signal alone (frequency 0), linear
// or in the 4-point form, four lookups in one register; only where
// kernel_path_available.
void kernel_phase_alone_copies_avx2(const table_view<index_by_mask>& t, const copies_pick& c,
                                    bool cubic, const double* turns, double* out,
                                    int32_t count);
void kernel_phase_alone_copies_avx2(const table_view<index_by_size>& t, const copies_pick& c,
                                    bool cubic, const double* turns, double* out,
                                    int32_t count);

// count samples of the table read at a phase signal alone: sample n is the
// lookup at the signal's turns in table positions, plus -0 (which adds
// nothing, not even to a negative zero).
template <class Index>
void kernel_phase_alone(table_view<Index>& t, const double* turns, double* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        double ph, reduced;
        out[n] = table_lookup_phase(t, turns + n, -0.0, &ph, &reduced);
    }
}

// The same, four lookups in one register; only where kernel_path_available.
void kernel_phase_alone_avx2(table_view<index_by_mask>& t, const double* turns, double* out,
                             int32_t count);
void kernel_phase_alone_avx2(table_view<index_by_size>& t, const double* turns, double* out,
                             int32_t count);

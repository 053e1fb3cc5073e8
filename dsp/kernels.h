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
#include <type_traits>

#include "dsp/crossfade.h"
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

// Where kernel_scalar's samples go: to out as they are ...
struct scalar_store {
    double* out;
    // Sample n at the point i (a point of the table), fraction frac.
    template <class Index>
    void at(const table_view<Index>& t, int32_t n, int64_t i, double frac) {
        out[n] = frac * t.points[2 * i + 1] + t.points[2 * i];
    }
    // Sample n by the rule's lookup at p: the reduced position.
    template <class Index>
    double lookup(table_view<Index>& t, int32_t n, double p) {
        double reduced;
        out[n] = table_lookup(t, p, &reduced);
        return reduced;
    }
    // Sample n by the rule's lookup at the phase signal's *turns from p: the
    // reduced position, *ph the phase's share (table_lookup_phase).
    template <class Index>
    double lookup_phase(table_view<Index>& t, int32_t n, const double* turns, double p,
                        double* ph) {
        double reduced;
        out[n] = table_lookup_phase(t, turns, p, ph, &reduced);
        return reduced;
    }
    // Sample 0 moves on to the next one.
    void next() { ++out; }
};

// ... or, during a fade between two tables of the same count played at the
// same positions, read from both (old's points in the same view) and mixed
// as fade_mix mixes, sample n with weights[n] (fade_weights_into).
struct scalar_lockstep {
    double* out;
    const double* old_points;
    const double* weights;

    void mix(int32_t n, double was, double now) { out[n] = fade_mixed(was, now, weights[n]); }
    template <class Index>
    void at(const table_view<Index>& t, int32_t n, int64_t i, double frac) {
        mix(n, frac * old_points[2 * i + 1] + old_points[2 * i],
            frac * t.points[2 * i + 1] + t.points[2 * i]);
    }
    template <class Index>
    double lookup(table_view<Index>& t, int32_t n, double p) {
        table_view<Index> old{old_points, t.size_real, t.index};
        double reduced;
        const double was = table_lookup(old, p, &reduced);
        mix(n, was, table_lookup(t, p, &reduced));
        return reduced;
    }
    // Both tables reduce alike, so one reduced position and share serve.
    template <class Index>
    double lookup_phase(table_view<Index>& t, int32_t n, const double* turns, double p,
                        double* ph) {
        table_view<Index> old{old_points, t.size_real, t.index};
        double reduced;
        const double was = table_lookup_phase(old, turns, p, ph, &reduced);
        mix(n, was, table_lookup_phase(t, turns, p, ph, &reduced));
        return reduced;
    }
    // Sample 0 moves on to the next one.
    void next() {
        ++out;
        ++weights;
    }
};

// count samples of the one-by-one rule from position p, through put: sample
// n is the lookup at p, then p := (j + frac) + inc. The next position.
template <class Index, class Samples>
double kernel_scalar_into(table_view<Index>& t, double p, double inc, int32_t count,
                          Samples put) {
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
            put.at(t, n, i, p - static_cast<double>(i));
            p = p + inc;
        }
        if (n == count) break;
        p = put.lookup(t, n, p) + inc;
        ++n;
    }
    for (; n < count; ++n) p = put.lookup(t, n, p) + inc;
    return p;
}

// The same into out.
template <class Index>
double kernel_scalar(table_view<Index>& t, double p, double inc, double* out, int32_t count) {
    return kernel_scalar_into(t, p, inc, count, scalar_store{out});
}

// A state that the one-by-one rule moves on, a sample at a time: its view,
// position and increment.
template <class Index>
struct scalar_voice {
    table_view<Index> t;
    double p;
    double inc;
    // As in kernel_scalar_into: an increment of -0 takes the plain rule.
    bool plain;

    scalar_voice(table_view<Index> view, double start, double increment)
        : t(view), p(start), inc(increment), plain(increment == 0.0 && std::signbit(increment)) {}

    // The sample at p, and p moved on: j + frac is p itself where the index
    // is a point already, so the next position need not wait for the lookup.
    // may_be_plain false: plain is known to be false.
    template <bool may_be_plain>
    double step() {
        const int64_t i = position_truncate(p);
        if (!(may_be_plain && plain) && t.index.keeps(i)) [[likely]] {
            const double frac = p - static_cast<double>(i);
            p = p + inc;
            return frac * t.points[2 * i + 1] + t.points[2 * i];
        }
        double reduced;
        const double sample = table_lookup(t, p, &reduced);
        p = reduced + inc;
        return sample;
    }
};

// count samples of a fade from two states, each table at its own positions
// by the one-by-one rule, mixed as fade_mix mixes with weights[n]
// (fade_weights_into).
template <class New, class Old>
void kernel_scalar_both(scalar_voice<New>& now_state, scalar_voice<Old>& old_state,
                        const double* weights, double* out, int32_t count) {
    // Copies the stores to out cannot reach, kept in registers.
    scalar_voice<New> now = now_state;
    scalar_voice<Old> old = old_state;
    const auto run = [&](auto may_be_plain) {
        constexpr bool plain = decltype(may_be_plain)::value;
        for (int32_t n = 0; n < count; ++n) {
            const double was = old.template step<plain>();
            out[n] = fade_mixed(was, now.template step<plain>(), weights[n]);
        }
    };
    if (now.plain || old.plain) {
        run(std::true_type{});
    } else {
        run(std::false_type{});
    }
    now_state.p = now.p;
    old_state.p = old.p;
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

// The modes' four lanes without signals (dsp/perform_modes.cpp) read from the
// band-limited copies of c, linear or in the 4-point form, four lookups in one
// register: lane l from first plus l steps of inc, groups groups of four;
// returns lane 0 after them. Only where kernel_path_available.
double kernel_unrolled4_copies_avx2(const table_view<index_by_mask>& t, const copies_pick& c,
                                    bool cubic, double first, double inc, double* out,
                                    int32_t groups);
double kernel_unrolled4_copies_avx2(const table_view<index_by_size>& t, const copies_pick& c,
                                    bool cubic, double first, double inc, double* out,
                                    int32_t groups);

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

// The same loop read from the band-limited copies of c, linear or in the
// 4-point form, four lookups in one register; only where
// kernel_path_available.
double kernel_freq_signal_copies_avx2(const table_view<index_by_mask>& t, const copies_pick& c,
                                      bool cubic, double p, double sr, double k,
                                      const double* freq_in, double* out, int32_t count);
double kernel_freq_signal_copies_avx2(const table_view<index_by_size>& t, const copies_pick& c,
                                      bool cubic, double p, double sr, double k,
                                      const double* freq_in, double* out, int32_t count);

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
// kernel_freq_signal_avx2 during a fade, read at once from the new table t
// and the old one of the same count (its points old_points) and mixed as
// fade_mix mixes (f.old takes the old table's samples where the rule reads
// them). Both tables' position and last frequency are the ones returned.
double kernel_freq_signal_lockstep_avx2(table_view<index_by_mask>& t, const double* old_points,
                                        double p, double sr, double k, const double* freq_in,
                                        double* out, int32_t count, double* last_f,
                                        const fade_span& f);

// The same during a fade, read from the new table t and the old one, of any
// counts, in one loop and mixed as fade_mix mixes (f.old takes the old
// table's samples where the rule reads them).
// Made for the four pairs of mask and size indexings (dsp/kernels_avx2.cpp).
template <class New, class Old>
void kernel_phase_alone_both_avx2(table_view<New>& t, table_view<Old>& old, const double* turns,
                                  double* out, int32_t count, const fade_span& f);

// DSP layer: the five audio loops. Audio thread.
//
// Each call, after the routine's entry (object/routines.cpp): the fields it
// needs read once into locals, the loop, and the fields it changes written
// once after it. Inside the loops there is only arithmetic, table loads and
// output stores (and fmod for a frequency signal at or above the sample
// rate). Positions are in table positions; a carried position is kept finite
// (position_sanitize), so a non-number in a signal spoils one call at most.
#include "dsp/perform.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "dsp/kernels.h"
#include "dsp/lookup.h"
#include "dsp/perform_modes.h"
#include "dsp/routine_entry.h"
#include "records/shared.h"
#include "records/wavetable.h"

namespace {

// Frequency 0 (of either sign, or not a number): the table read at the phase
// signal alone; no field changes.
template <class Index>
void read_at_phase_alone(table_view<Index> t, const double* phase_in, double* out,
                         int32_t count) {
    if (kernel_path_current() == kernel_path::avx2) {
        kernel_phase_alone_avx2(t, phase_in, out, count);
    } else {
        kernel_phase_alone(t, phase_in, out, count);
    }
}

// The lookup at the phase signal's *turns from p, as put's sample 0, when
// the index of ph + p is a point already: j + frac is then ph + p itself, so
// the next position need not wait for the lookup. False otherwise (nothing
// written).
template <class Index, class Samples>
inline bool phase_lookup_in_place(const table_view<Index>& t, const double* turns, double p,
                                  double* ph, double* q, Samples& put) {
    *ph = t.size_real * *turns;
    *q = *ph + p;
    const int64_t i = position_truncate(*q);
    if (!t.index.keeps(i)) return false;
    put.at(t, 0, i, *q - static_cast<double>(i));
    return true;
}

// The rule's lookup out of line, so that the common case keeps its short
// chain.
template <class Index, class Samples>
[[gnu::noinline]] double phase_lookup_reduced(table_view<Index>& t, const double* turns, double p,
                                              double* ph, Samples put) {
    return put.lookup_phase(t, 0, turns, p, ph);
}

// put's sample 0 read at the phase signal's *turns from p, advanced by
// advance: the next position; put moves on. The phase signal's share is
// added for the lookup and taken off again, so the carried position never
// includes it.
template <class Index, class Samples>
inline double phase_step(table_view<Index>& t, const double* turns, double p, double advance,
                         Samples& put) {
    double ph, q, next;
    if (phase_lookup_in_place(t, turns, p, &ph, &q, put)) [[likely]] {
        next = (q + advance) - ph;
    } else {
        next = (phase_lookup_reduced(t, turns, p, &ph, put) + advance) - ph;
    }
    put.next();
    return next;
}

template <class Index, class Samples>
double freq_phase_loop(table_view<Index> t, double p, double sr, double k,
                       const double* freq_in, const double* phase_in, int32_t count,
                       double* last_f, Samples put) {
    double f = 0.0;
    for (int32_t n = 0; n < count; ++n) {
        f = frequency_reduce(freq_in[n], sr);
        p = phase_step(t, phase_in + n, p, f * k, put);
    }
    *last_f = f;
    return p;
}

template <class Index, class Samples>
double phase_signal_loop(table_view<Index> t, double p, double inc, const double* phase_in,
                         int32_t count, Samples put) {
    for (int32_t n = 0; n < count; ++n) p = phase_step(t, phase_in + n, p, inc, put);
    return p;
}

}  // namespace

void play_scalar(oscillator* x, double**, int32_t, double** outs, int32_t out_count,
                 int32_t count) {
    play_without_signals(x, outs, out_count, count, [](auto view, auto... rest) {
        return kernel_scalar(view, rest...);
    });
}

void play_unrolled4_portable(oscillator* x, const table_points* t, double* out,
                             int32_t count) {
    play_points_plain(x, t, out, count, [](auto view, auto... rest) {
        return unrolled4_loop(view, rest..., [](auto& v, double p0, double inc, double* out,
                                                int32_t groups) {
            return kernel_unrolled4_portable(v, p0, inc, out, groups);
        });
    });
}

void play_unrolled4(oscillator* x, double**, int32_t, double** outs, int32_t out_count,
                    int32_t count) {
    double* out = vector_at(outs, out_count, 0);
    const table_points* t = begin_call(x, out, count, true);
    if (t == nullptr || play_points_in_mode(x, t, out, count)) return;
    play_unrolled4_plain(x, t, out, count);
}

namespace {

// The call's fields once its points t are known.
void fill_freq_signal_call(const oscillator* x, const table_points* t, freq_signal_call* c) {
    c->t = t;
    c->sr = shared_load(x->samplerate);
    c->inv = shared_load(x->samplerate_inv);
    c->k = t->size_real * c->inv;
    c->frequency_before = shared_load(x->frequency);
}

// The call of the routine with both signals.
freq_signal_call begin_freq_phase_call(oscillator* x, double** ins, int32_t in_count,
                                       double** outs, int32_t out_count, int32_t count) {
    freq_signal_call c{};
    c.out = vector_at(outs, out_count, 0);
    c.freq_in = vector_at(ins, in_count, 0);
    c.phase_in = vector_at(ins, in_count, 1);
    const bool have_inputs = c.freq_in != nullptr && c.phase_in != nullptr;
    c.t = begin_call(x, c.out, count, have_inputs);
    if (c.t != nullptr) fill_freq_signal_call(x, c.t, &c);
    return c;
}

}  // namespace

void play_freq_signal_portable(oscillator* x, const table_points* t, const double* freq_in,
                               double* out, int32_t count) {
    with_table_view(t, [&](auto view) {
        play_freq_signal_on(x, view, freq_in, out, count, [](auto v, auto... rest) {
            return kernel_freq_signal(v, rest...);
        });
    });
}

void play_freq_signal_points(oscillator* x, const table_points* t, const double* freq_in,
                             double* out, int32_t count) {
    if (const playback_mode m = playback_mode_now(x, t); m.requested()) {
        freq_signal_call c{out, freq_in, nullptr, nullptr, 0.0, 0.0, 0.0, 0.0};
        fill_freq_signal_call(x, t, &c);
        modes_freq_signal(x, c, m, count);
        return;
    }
    play_freq_signal_plain(x, t, freq_in, out, count);
}

void play_freq_signal(oscillator* x, double** ins, int32_t in_count, double** outs,
                      int32_t out_count, int32_t count) {
    double* out = vector_at(outs, out_count, 0);
    const double* freq_in = vector_at(ins, in_count, 0);
    const table_points* t = begin_call(x, out, count, freq_in != nullptr);
    if (t != nullptr) play_freq_signal_points(x, t, freq_in, out, count);
}

void play_freq_phase_signals(oscillator* x, double** ins, int32_t in_count, double** outs,
                             int32_t out_count, int32_t count) {
    const freq_signal_call c =
        begin_freq_phase_call(x, ins, in_count, outs, out_count, count);
    if (c.t == nullptr) return;
    if (const playback_mode m = playback_mode_now(x, c.t); m.requested()) {
        modes_freq_phase_signals(x, c, m, count);
        return;
    }
    if (count <= 0) return;
    const double start = shared_load(x->position);
    double f = 0.0;
    const double p = with_table_view(c.t, [&](auto view) {
        return freq_phase_loop(view, start, c.sr, c.k, c.freq_in, c.phase_in, count, &f,
                               scalar_store{c.out});
    });
    shared_store(x->position, position_sanitize(p));
    store_last_frequency(x, c.frequency_before, f);
}

namespace {

// Frequency 0 (or not a number) makes the phase signal a lookup alone.
inline bool lookup_alone(double frequency) { return !(frequency < 0.0) && !(frequency > 0.0); }

}  // namespace

void play_phase_signal(oscillator* x, double** ins, int32_t in_count, double** outs,
                       int32_t out_count, int32_t count) {
    double* out = vector_at(outs, out_count, 0);
    const double* phase_in = vector_at(ins, in_count, 1);
    const table_points* t = begin_call(x, out, count, phase_in != nullptr);
    if (t == nullptr) return;

    const double frequency = shared_load(x->frequency);
    const playback_mode m = playback_mode_now(x, t);
    if (m.requested()) {
        if (lookup_alone(frequency)) {
            modes_phase_lookup(t, m, phase_in, out, count);
        } else {
            modes_phase_signal(x, t, m, phase_in, out, count);
        }
        return;
    }
    if (lookup_alone(frequency)) {
        with_table_view(
            t, [&](auto view) { read_at_phase_alone(view, phase_in, out, count); });
        return;
    }
    if (count <= 0) return;

    const double inc = shared_load(x->increment);
    const double start = shared_load(x->position);
    const double p = with_table_view(t, [&](auto view) {
        return phase_signal_loop(view, start, inc, phase_in, count, scalar_store{out});
    });
    shared_store(x->position, position_sanitize(p));
}

namespace {

bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The points of x's table and of the fade's old table in voice, when both
// have the same count (one view reads both) and no playback mode is asked
// for; false otherwise.
[[gnu::always_inline]] inline bool points_alike_on_any_path(const oscillator* x,
                                                            const oscillator* voice,
                                                            const table_points** now,
                                                            const table_points** old) {
    if (playback_mode_wanted(x)) return false;
    *now = wavetable_current(shared_load(x->table));
    *old = wavetable_current(shared_load(voice->table));
    return *now != nullptr && *old != nullptr && (*now)->size == (*old)->size &&
           (*now)->mask == (*old)->mask && same_bits((*now)->size_real, (*old)->size_real);
}

// The same on AVX2 alone, for the register loops.
[[gnu::always_inline]] inline bool points_alike(const oscillator* x, const oscillator* voice,
                                                const table_points** now,
                                                const table_points** old) {
    return kernel_path_current() == kernel_path::avx2 &&
           points_alike_on_any_path(x, voice, now, old);
}

// The one-by-one mix into out of old's points with the new table's, its
// weights in the fade's scratch.
inline scalar_lockstep lockstep_of(double* out, const double* old_points, int32_t count,
                                   const fade_span& f) {
    fade_weights_into(f.old, count, f.first, f.step);
    return scalar_lockstep{out, old_points, f.old};
}

// Whether x and voice start the call at the same position, the same
// increment and the same phase offset, bit for bit.
[[gnu::always_inline]] inline bool states_alike(const oscillator* x, const oscillator* voice) {
    return same_bits(shared_load(x->position), shared_load(voice->position)) &&
           same_bits(shared_load(x->increment), shared_load(voice->increment)) &&
           same_bits(shared_load(x->phase_offset), shared_load(voice->phase_offset));
}

}  // namespace

bool play_unrolled4_lockstep(oscillator* x, oscillator* voice, double**, int32_t, double* out,
                             int32_t count, const fade_span& f) {
    const table_points* now;
    const table_points* old;
    if (count % 4 != 0 || !points_alike(x, voice, &now, &old) || !states_alike(x, voice)) {
        return false;
    }
    return play_unrolled4_lockstep_avx2(x, voice, now, old->points, out, count, f);
}

namespace {

// The start of play_points_plain for x on its points t.
inline double plain_start(const oscillator* x, const table_points* t) {
    return wrap_at_entry(shared_load(x->phase_offset) + shared_load(x->position), t->size_real);
}

// The one-by-one routine's fade for tables of two counts, or at different
// positions: each state moved on by the rule, both in one loop.
bool scalar_both(oscillator* x, oscillator* voice, double* out, int32_t count,
                 const fade_span& f) {
    const table_points* now = wavetable_current(shared_load(x->table));
    const table_points* old = wavetable_current(shared_load(voice->table));
    if (playback_mode_wanted(x) || now == nullptr || old == nullptr) return false;
    fade_weights_into(f.old, count, f.first, f.step);
    with_table_view(now, [&](auto view) {
        with_table_view(old, [&](auto old_view) {
            scalar_voice now_voice(view, plain_start(x, now), shared_load(x->increment));
            scalar_voice old_voice(old_view, plain_start(voice, old),
                                   shared_load(voice->increment));
            kernel_scalar_both(now_voice, old_voice, f.old, out, count);
            shared_store(x->position,
                         position_sanitize(now_voice.p - shared_load(x->phase_offset)));
            shared_store(voice->position,
                         position_sanitize(old_voice.p - shared_load(voice->phase_offset)));
        });
    });
    return true;
}

}  // namespace

bool play_scalar_lockstep(oscillator* x, oscillator* voice, double**, int32_t, double* out,
                          int32_t count, const fade_span& f) {
    const table_points* now;
    const table_points* old;
    if (!points_alike_on_any_path(x, voice, &now, &old) || !states_alike(x, voice)) {
        return scalar_both(x, voice, out, count, f);
    }
    // As play_points_plain, for both states alike.
    const double inc = shared_load(x->increment);
    const double off = shared_load(x->phase_offset);
    const double start = wrap_at_entry(off + shared_load(x->position), now->size_real);
    const double p = with_table_view(now, [&](auto view) {
        return kernel_scalar_into(view, start, inc, count,
                                  lockstep_of(out, old->points, count, f));
    });
    shared_store(x->position, position_sanitize(p - off));
    shared_store(voice->position, position_sanitize(p - off));
    return true;
}

bool play_freq_signal_lockstep(oscillator* x, oscillator* voice, double** ins, int32_t in_count,
                               double* out, int32_t count, const fade_span& f) {
    const double* freq_in = vector_at(ins, in_count, 0);
    const table_points* now;
    const table_points* old;
    if (freq_in == nullptr || !points_alike(x, voice, &now, &old)) return false;
    // The register loop reads a power-of-two table alone.
    if ((now->size & now->mask) != 0) return false;
    if (!same_bits(shared_load(x->position), shared_load(voice->position)) ||
        !same_bits(shared_load(x->phase_offset), shared_load(voice->phase_offset))) {
        return false;
    }
    // The voice takes the instance's position and last frequency.
    const double voice_before = shared_load(voice->frequency);
    double last_f = 0.0;
    play_freq_signal_on(x, table_view<index_by_mask>{now->points, now->size_real, {now->mask}},
                        freq_in, out, count,
                        [&](auto v, double p, double sr, double k, const double* in, double* o,
                            int32_t n, double* f_last) {
                            const double next = kernel_freq_signal_lockstep_avx2(
                                v, old->points, p, sr, k, in, o, n, f_last, f);
                            last_f = *f_last;
                            return next;
                        });
    store_last_frequency(voice, voice_before, last_f);
    shared_store(voice->position, shared_load(x->position));
    return true;
}

namespace {

// Whether x and voice carry the same position, bit for bit.
[[gnu::always_inline]] inline bool positions_alike(const oscillator* x, const oscillator* voice) {
    return same_bits(shared_load(x->position), shared_load(voice->position));
}

// Both tables of one count at the same positions: the phase-signal loop at
// a frequency, once for both.
// Out of line, so that a call that cannot take it tests little more than
// the tables and positions.
[[gnu::noinline]] void phase_signal_lockstep(oscillator* x, oscillator* voice,
                                             const table_points* now, const double* old_points,
                                             const double* phase_in, double* out, int32_t count,
                                             const fade_span& f) {
    const double inc = shared_load(x->increment);
    const double start = shared_load(x->position);
    const double p = with_table_view(now, [&](auto view) {
        return phase_signal_loop(view, start, inc, phase_in, count,
                                 lockstep_of(out, old_points, count, f));
    });
    shared_store(x->position, position_sanitize(p));
    shared_store(voice->position, position_sanitize(p));
}

[[gnu::noinline]] void freq_phase_lockstep(oscillator* x, oscillator* voice,
                                           const table_points* now, const double* old_points,
                                           const double* freq_in, const double* phase_in,
                                           double* out, int32_t count, const fade_span& f) {
    freq_signal_call c{};
    fill_freq_signal_call(x, now, &c);
    const double voice_before = shared_load(voice->frequency);
    double last_f = 0.0;
    const double p = with_table_view(now, [&](auto view) {
        return freq_phase_loop(view, shared_load(x->position), c.sr, c.k, freq_in, phase_in,
                               count, &last_f, lockstep_of(out, old_points, count, f));
    });
    shared_store(x->position, position_sanitize(p));
    shared_store(voice->position, position_sanitize(p));
    store_last_frequency(x, c.frequency_before, last_f);
    store_last_frequency(voice, voice_before, last_f);
}

}  // namespace

bool play_freq_phase_signals_lockstep(oscillator* x, oscillator* voice, double** ins,
                                      int32_t in_count, double* out, int32_t count,
                                      const fade_span& f) {
    const double* freq_in = vector_at(ins, in_count, 0);
    const double* phase_in = vector_at(ins, in_count, 1);
    const table_points* now;
    const table_points* old;
    if (freq_in == nullptr || phase_in == nullptr ||
        !points_alike_on_any_path(x, voice, &now, &old) || !positions_alike(x, voice) ||
        !same_bits(shared_load(x->samplerate), shared_load(voice->samplerate)) ||
        !same_bits(shared_load(x->samplerate_inv), shared_load(voice->samplerate_inv))) {
        return false;
    }
    freq_phase_lockstep(x, voice, now, old->points, freq_in, phase_in, out, count, f);
    return true;
}

bool play_phase_signal_both(oscillator* x, oscillator* voice, double** ins, int32_t in_count,
                            double* out, int32_t count, const fade_span& f) {
    const double frequency = shared_load(x->frequency);
    const double* phase_in = vector_at(ins, in_count, 1);
    if (phase_in == nullptr) return false;
    if (!lookup_alone(frequency)) {
        const table_points* now;
        const table_points* old;
        if (!points_alike_on_any_path(x, voice, &now, &old) || !positions_alike(x, voice) ||
            !same_bits(shared_load(x->increment), shared_load(voice->increment))) {
            return false;
        }
        phase_signal_lockstep(x, voice, now, old->points, phase_in, out, count, f);
        return true;
    }
    if (kernel_path_current() != kernel_path::avx2 || playback_mode_wanted(x)) return false;
    const table_points* now = wavetable_current(shared_load(x->table));
    const table_points* old = wavetable_current(shared_load(voice->table));
    if (now == nullptr || old == nullptr) return false;
    with_table_view(now, [&](auto view) {
        with_table_view(old, [&](auto old_view) {
            kernel_phase_alone_both_avx2(view, old_view, phase_in, out, count, f);
        });
    });
    return true;
}

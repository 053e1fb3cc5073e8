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

// The lookup at the phase signal's *turns from p when the index of ph + p is
// a point already: j + frac is then ph + p itself, so the next position need
// not wait for the lookup. False otherwise (nothing written).
template <class Index>
inline bool phase_lookup_in_place(const table_view<Index>& t, const double* turns, double p,
                                  double* ph, double* q, double* sample) {
    *ph = t.size_real * *turns;
    *q = *ph + p;
    const int64_t i = position_truncate(*q);
    if (!t.index.keeps(i)) return false;
    const double frac = *q - static_cast<double>(i);
    *sample = frac * t.points[2 * i + 1] + t.points[2 * i];
    return true;
}

// table_lookup_phase out of line, so that the common case keeps its short
// chain.
template <class Index>
[[gnu::noinline]] double phase_lookup_reduced(table_view<Index>& t, const double* turns, double p,
                                              double* ph, double* sample) {
    double reduced;
    *sample = table_lookup_phase(t, turns, p, ph, &reduced);
    return reduced;
}

// One sample read at the phase signal's *turns from p, advanced by advance:
// the next position. The phase signal's share is added for the lookup and
// taken off again, so the carried position never includes it.
template <class Index>
inline double phase_step(table_view<Index>& t, const double* turns, double p, double advance,
                         double* sample) {
    double ph, q;
    if (phase_lookup_in_place(t, turns, p, &ph, &q, sample)) [[likely]] return (q + advance) - ph;
    return (phase_lookup_reduced(t, turns, p, &ph, sample) + advance) - ph;
}

template <class Index>
double freq_phase_loop(table_view<Index> t, double p, double sr, double k,
                       const double* freq_in, const double* phase_in, double* out,
                       int32_t count, double* last_f) {
    double f = 0.0;
    for (int32_t n = 0; n < count; ++n) {
        f = frequency_reduce(freq_in[n], sr);
        p = phase_step(t, phase_in + n, p, f * k, &out[n]);
    }
    *last_f = f;
    return p;
}

template <class Index>
double phase_signal_loop(table_view<Index> t, double p, double inc,
                         const double* phase_in, double* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n) p = phase_step(t, phase_in + n, p, inc, &out[n]);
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

freq_signal_call begin_freq_signal_call(oscillator* x, double** ins, int32_t in_count,
                                        double** outs, int32_t out_count, int32_t count,
                                        bool with_phase) {
    freq_signal_call c{};
    c.out = vector_at(outs, out_count, 0);
    c.freq_in = vector_at(ins, in_count, 0);
    c.phase_in = with_phase ? vector_at(ins, in_count, 1) : nullptr;
    const bool have_inputs = c.freq_in != nullptr && (!with_phase || c.phase_in != nullptr);
    c.t = begin_call(x, c.out, count, have_inputs);
    if (c.t == nullptr) return c;
    c.sr = shared_load(x->samplerate);
    c.inv = shared_load(x->samplerate_inv);
    c.k = c.t->size_real * c.inv;
    c.frequency_before = shared_load(x->frequency);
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

void play_freq_signal(oscillator* x, double** ins, int32_t in_count, double** outs,
                      int32_t out_count, int32_t count) {
    const freq_signal_call c =
        begin_freq_signal_call(x, ins, in_count, outs, out_count, count, false);
    if (c.t == nullptr) return;
    if (const playback_mode m = playback_mode_now(x, c.t); m.requested()) {
        modes_freq_signal(x, c, m, count);
        return;
    }
    play_freq_signal_plain(x, c.t, c.freq_in, c.out, count);
}

void play_freq_phase_signals(oscillator* x, double** ins, int32_t in_count, double** outs,
                             int32_t out_count, int32_t count) {
    const freq_signal_call c =
        begin_freq_signal_call(x, ins, in_count, outs, out_count, count, true);
    if (c.t == nullptr) return;
    if (const playback_mode m = playback_mode_now(x, c.t); m.requested()) {
        modes_freq_phase_signals(x, c, m, count);
        return;
    }
    if (count <= 0) return;
    const double start = shared_load(x->position);
    double f = 0.0;
    const double p = with_table_view(c.t, [&](auto view) {
        return freq_phase_loop(view, start, c.sr, c.k, c.freq_in, c.phase_in, c.out, count, &f);
    });
    shared_store(x->position, position_sanitize(p));
    store_last_frequency(x, c.frequency_before, f);
}

void play_phase_signal(oscillator* x, double** ins, int32_t in_count, double** outs,
                       int32_t out_count, int32_t count) {
    double* out = vector_at(outs, out_count, 0);
    const double* phase_in = vector_at(ins, in_count, 1);
    const table_points* t = begin_call(x, out, count, phase_in != nullptr);
    if (t == nullptr) return;

    const double frequency = shared_load(x->frequency);
    const playback_mode m = playback_mode_now(x, t);
    if (m.requested()) {
        if (!(frequency < 0.0) && !(frequency > 0.0)) {
            modes_phase_lookup(t, m, phase_in, out, count);
        } else {
            modes_phase_signal(x, t, m, phase_in, out, count);
        }
        return;
    }
    if (!(frequency < 0.0) && !(frequency > 0.0)) {
        with_table_view(
            t, [&](auto view) { read_at_phase_alone(view, phase_in, out, count); });
        return;
    }
    if (count <= 0) return;

    const double inc = shared_load(x->increment);
    const double start = shared_load(x->position);
    const double p = with_table_view(t, [&](auto view) {
        return phase_signal_loop(view, start, inc, phase_in, out, count);
    });
    shared_store(x->position, position_sanitize(p));
}

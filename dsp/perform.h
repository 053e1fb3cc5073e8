// DSP layer: the five audio loops, each the body of one routine the host
// calls (object/routines.h), which runs the common entry first. Audio thread.
#pragma once

#include <cstdint>

#include "dsp/kernels.h"
#include "records/oscillator.h"
#include "records/wavetable.h"

void play_scalar(oscillator* x, double** ins, int32_t in_count, double** outs,
                 int32_t out_count, int32_t count);
void play_unrolled4(oscillator* x, double** ins, int32_t in_count, double** outs,
                    int32_t out_count, int32_t count);
void play_freq_signal(oscillator* x, double** ins, int32_t in_count, double** outs,
                      int32_t out_count, int32_t count);
void play_freq_phase_signals(oscillator* x, double** ins, int32_t in_count, double** outs,
                             int32_t out_count, int32_t count);
void play_phase_signal(oscillator* x, double** ins, int32_t in_count, double** outs,
                       int32_t out_count, int32_t count);

// play_unrolled4 without a playback mode, on the points t that begin_call
// gave for out (not null): start, loop and exit in one function of each
// path. The AVX2 one only where kernel_path_available (dsp/kernels_avx2.cpp).
void play_unrolled4_avx2(oscillator* x, const table_points* t, double* out, int32_t count);
void play_unrolled4_portable(oscillator* x, const table_points* t, double* out, int32_t count);
// play_unrolled4_avx2 for x and a fade's old table in voice at once, mixed:
// both at the same position, increment and phase offset, count a multiple
// of 4, and the old table of t's count (its points old_points). False where
// the loop would take a rare path, with nothing written.
bool play_unrolled4_lockstep_avx2(oscillator* x, oscillator* voice, const table_points* t,
                                  const double* old_points, double* out, int32_t count,
                                  const fade_span& f);

// play_freq_signal without a playback mode, on the points t that begin_call
// gave for out, with the frequency signal freq_in (neither null). On the
// AVX2 path a power-of-two table has start, loop and exit in one function
// (dsp/kernels_avx2.cpp), only where kernel_path_available.
void play_freq_signal_avx2(oscillator* x, const table_points* t, const double* freq_in,
                           double* out, int32_t count);
void play_freq_signal_portable(oscillator* x, const table_points* t, const double* freq_in,
                               double* out, int32_t count);

// play_freq_signal on the points t that begin_call gave for out, with the
// frequency signal freq_in (neither null), the playback modes included.
void play_freq_signal_points(oscillator* x, const table_points* t, const double* freq_in,
                             double* out, int32_t count);

inline void play_freq_signal_plain(oscillator* x, const table_points* t, const double* freq_in,
                                   double* out, int32_t count) {
    if (kernel_path_current() == kernel_path::avx2 && (t->size & t->mask) == 0) {
        play_freq_signal_avx2(x, t, freq_in, out, count);
    } else {
        play_freq_signal_portable(x, t, freq_in, out, count);
    }
}

inline void play_unrolled4_plain(oscillator* x, const table_points* t, double* out,
                                 int32_t count) {
    if (kernel_path_current() == kernel_path::avx2) {
        play_unrolled4_avx2(x, t, out, count);
    } else {
        play_unrolled4_portable(x, t, out, count);
    }
}

// A fading call that covers the whole vector, read from the new table and
// the old one (in voice) at once and mixed, where the two play at the same
// positions and the routine's loop can: tables of the same count and no
// playback mode; the one-by-one routine with both states alike on any path;
// on AVX2 the unrolled routine with both states alike, the frequency-signal
// routine on a power-of-two table from the same position, the phase-signal
// routine at frequency 0 (any counts); on any path the routine with both
// signals from the same position and the phase-signal routine at a
// frequency with both states alike. False otherwise, with nothing written:
// the routine then runs both passes.
bool play_scalar_lockstep(oscillator* x, oscillator* voice, double** ins, int32_t in_count,
                          double* out, int32_t count, const fade_span& f);
bool play_unrolled4_lockstep(oscillator* x, oscillator* voice, double** ins, int32_t in_count,
                             double* out, int32_t count, const fade_span& f);
bool play_freq_signal_lockstep(oscillator* x, oscillator* voice, double** ins, int32_t in_count,
                               double* out, int32_t count, const fade_span& f);
bool play_freq_phase_signals_lockstep(oscillator* x, oscillator* voice, double** ins,
                                      int32_t in_count, double* out, int32_t count,
                                      const fade_span& f);
bool play_phase_signal_both(oscillator* x, oscillator* voice, double** ins, int32_t in_count,
                            double* out, int32_t count, const fade_span& f);

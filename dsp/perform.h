// DSP layer: the five audio loops, each the body of one routine the host
// calls (object/routines.h), which runs the common entry first. Audio thread.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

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

// play_unrolled4 on the AVX2 path: start, loop and exit in one function of
// that path (dsp/kernels_avx2.cpp); only where kernel_path_available.
void play_unrolled4_avx2(oscillator* x, double** outs, int32_t out_count, int32_t count);

// The five audio routines. Audio thread.
#pragma once

#include <cstdint>

#include "object/oscillator.h"

void perform_scalar(oscillator* x, dsp_chain* chain, double** ins, int32_t in_count,
                    double** outs, int32_t out_count, int32_t count, int64_t flags,
                    void* user_data);
void perform_unrolled4(oscillator* x, dsp_chain* chain, double** ins, int32_t in_count,
                       double** outs, int32_t out_count, int32_t count, int64_t flags,
                       void* user_data);
void perform_freq_signal(oscillator* x, dsp_chain* chain, double** ins, int32_t in_count,
                         double** outs, int32_t out_count, int32_t count, int64_t flags,
                         void* user_data);
void perform_freq_phase_signals(oscillator* x, dsp_chain* chain, double** ins,
                                int32_t in_count, double** outs, int32_t out_count,
                                int32_t count, int64_t flags, void* user_data);
void perform_phase_signal(oscillator* x, dsp_chain* chain, double** ins, int32_t in_count,
                          double** outs, int32_t out_count, int32_t count, int64_t flags,
                          void* user_data);

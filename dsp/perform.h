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

// perform_unrolled4 on the AVX2 path: entry, loop and exit in one function
// of that path (dsp/kernels_avx2.cpp); only where kernel_path_available.
void perform_unrolled4_avx2(oscillator* x, double** outs, int32_t out_count, int32_t count);

typedef void (*oscillator_routine)(oscillator*, dsp_chain*, double**, int32_t, double**,
                                   int32_t, int32_t, int64_t, void*);

// A routine in the host's form, which hands the instance over as void*.
template <oscillator_routine routine>
void perform_host_form(void* x, dsp_chain* chain, double** ins, int32_t in_count, double** outs,
                       int32_t out_count, int32_t count, int64_t flags, void* user_data) {
    routine(static_cast<oscillator*>(x), chain, ins, in_count, outs, out_count, count, flags,
            user_data);
}


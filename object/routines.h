// Top layer: the five audio routines the host calls. Each runs the common
// entry (disable flag, a posted reset, a prepared binding) and then its loop
// in dsp/perform.h. Audio thread.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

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

typedef void (*oscillator_routine)(oscillator*, dsp_chain*, double**, int32_t, double**,
                                   int32_t, int32_t, int64_t, void*);

// A routine in the host's form, which hands the instance over as void*.
template <oscillator_routine routine>
void perform_host_form(void* x, dsp_chain* chain, double** ins, int32_t in_count, double** outs,
                       int32_t out_count, int32_t count, int64_t flags, void* user_data) {
    routine(static_cast<oscillator*>(x), chain, ins, in_count, outs, out_count, count, flags,
            user_data);
}

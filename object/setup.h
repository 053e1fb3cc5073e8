// Top layer: joining the audio chain.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

void osc_dsp64(oscillator* x, dsp_chain* chain, int16_t* connected, double samplerate,
               int32_t max_vector_size, int64_t flags);
void osc_dspstate(oscillator* x, int32_t state);

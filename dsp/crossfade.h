// DSP layer: the crossfade's length and its mix. Audio thread.
#pragma once

#include <cstdint>

// Samples of a fade of ms milliseconds at rate, to the nearest; 0 for none.
int64_t fade_length(double ms, double rate);

// Mixes old into out, which holds the new signal, for the samples of a fade
// of length that are left from done on, at most count: sample k of the fade
// weighs the new signal by the smooth step w(t) = t * t * (3 - 2t) at
// t = (k + 1) / (length + 1), the old by 1 - w, as old + w * (new - old).
// Samples after the fade stay as they are. Returns the samples mixed.
int32_t fade_mix(double* out, const double* old, int32_t count, int64_t done, int64_t length);

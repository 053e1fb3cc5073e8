// DSP layer: the crossfade's length and its mix. Audio thread.
#pragma once

#include <cstdint>

// A running fade over a whole vector, for the loops that read both tables at
// once: old, the fade's scratch, for the old table's samples where a loop
// needs them; sample k of the vector at the fade's sample number first + k,
// steps of step (as fade_mix: done + 1, 1 / (length + 1)).
struct fade_span {
    double* old;
    double first;
    double step;
};

// The smooth step's weight of the new signal at t in [0, 1], and the mix of
// fade_mix: old + w * (now - old), so a switch between equal signals is
// exact.
inline double fade_weight(double t) { return t * t * (3.0 - (t + t)); }
inline double fade_mixed(double old, double now, double w) { return old + w * (now - old); }

// Samples of a fade of ms milliseconds at rate, to the nearest; 0 for none.
int64_t fade_length(double ms, double rate);

// Mixes old into out, which holds the new signal, for the samples of a fade
// of length that are left from done on, at most count: sample k of the fade
// weighs the new signal by the smooth step w(t) = t * t * (3 - 2t) at
// t = (k + 1) / (length + 1), the old by 1 - w, as old + w * (new - old).
// Samples after the fade stay as they are. Returns the samples mixed.
int32_t fade_mix(double* out, const double* old, int32_t count, int64_t done, int64_t length);

// The mix of fade_mix for samples from to to - 1 of out, sample k of them at
// the fade's sample number first + k of length + 1 steps (step 1 / (length +
// 1)), one by one.
void fade_mix_span(double* out, const double* old, int32_t from, int32_t to, double first,
                   double step);

// The weights of fade_mix for count samples of a fade from its sample number
// first, steps of step (fade_span's), into w: for the loops that read both
// tables one sample at a time.
void fade_weights_into(double* w, int32_t count, double first, double step);

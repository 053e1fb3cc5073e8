// DSP layer: the crossfade's length and its mix. Audio thread.
//
// The weight rises along a smooth step, which starts and ends flat: the
// envelope adds least to the signal's own slope where the mix is mostly one
// of the two signals.
#include "dsp/crossfade.h"

#include <algorithm>
#include <cmath>

int64_t fade_length(double ms, double rate) {
    const double samples = std::round(ms * 0.001 * rate);
    if (!(samples >= 1.0)) return 0;
    // The setter keeps ms within a second and the rate within 32 bits.
    return static_cast<int64_t>(samples);
}

int32_t fade_mix(double* out, const double* old, int32_t count, int64_t done, int64_t length) {
    const int64_t left = length - done;
    const int32_t n = left < count ? static_cast<int32_t>(std::max<int64_t>(left, 0)) : count;
    const double step = 1.0 / static_cast<double>(length + 1);
    const double first = static_cast<double>(done + 1);
    for (int32_t k = 0; k < n; ++k) {
        const double t = (first + static_cast<double>(k)) * step;
        const double w = t * t * (3.0 - 2.0 * t);
        // The weights w and 1 - w: a switch between equal signals is exact.
        out[k] = old[k] + w * (out[k] - old[k]);
    }
    return n;
}

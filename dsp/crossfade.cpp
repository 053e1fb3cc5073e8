// DSP layer: the crossfade's length and its mix. Audio thread.
//
// The weight rises along a smooth step, which starts and ends flat: the
// envelope adds least to the signal's own slope where the mix is mostly one
// of the two signals. On AVX2 four samples a step, with the same operations
// in the same order, so the same bits.
#include "dsp/crossfade.h"

#include <algorithm>
#include <cmath>

#include "dsp/crossfade_avx2.h"
#include "dsp/kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVIX_MIX_AVX2 1
#endif

namespace {

// The samples of the fade left from done on, at most count.
inline int32_t samples_left(int32_t count, int64_t done, int64_t length) {
    const int64_t left = length - done;
    return left < count ? static_cast<int32_t>(std::max<int64_t>(left, 0)) : count;
}

#if defined(ORVIX_MIX_AVX2)
__attribute__((target("avx2"))) inline void mix4_avx2(double* out, const double* old, __m256d u,
                                                      __m256d step) {
    const __m256d mixed =
        fade_mixed4(_mm256_loadu_pd(old), _mm256_loadu_pd(out), fade_weights4(u, step));
    _mm256_storeu_pd(out, mixed);
}

// fade_mix sixteen samples a step, then four, the rest one by one. first + k
// is a whole number below 2^53, so adding 4 to it is exact.
__attribute__((target("avx2"))) int32_t fade_mix_avx2(double* out, const double* old,
                                                      int32_t count, int64_t done,
                                                      int64_t length) {
    const int32_t n = samples_left(count, done, length);
    const double step = 1.0 / static_cast<double>(length + 1);
    const double first = static_cast<double>(done + 1);
    const __m256d steps = _mm256_set1_pd(step);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d u = fade_numbers4(first);
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
#pragma GCC unroll 4
        for (int32_t j = 0; j < 16; j += 4) {
            mix4_avx2(out + k + j, old + k + j, u, steps);
            u = _mm256_add_pd(u, four);
        }
    }
    for (; k + 4 <= n; k += 4) {
        mix4_avx2(out + k, old + k, u, steps);
        u = _mm256_add_pd(u, four);
    }
    fade_mix_span(out, old, k, n, first, step);
    return n;
}

__attribute__((target("avx2"))) int32_t fade_weights_avx2(double* w, int32_t count,
                                                          double first, double step) {
    const __m256d steps = _mm256_set1_pd(step);
    __m256d u = fade_numbers4(first);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        _mm256_storeu_pd(w + k, fade_weights4(u, steps));
        u = _mm256_add_pd(u, _mm256_set1_pd(4.0));
    }
    return k;
}
#endif

}  // namespace

int64_t fade_length(double ms, double rate) {
    const double samples = std::round(ms * 0.001 * rate);
    if (!(samples >= 1.0)) return 0;
    // A host rate may be any number: past 2^53 samples a fade outlasts any
    // session all the same.
    return samples < 0x1p53 ? static_cast<int64_t>(samples) : int64_t{1} << 53;
}

int32_t fade_mix(double* out, const double* old, int32_t count, int64_t done, int64_t length) {
#if defined(ORVIX_MIX_AVX2)
    if (kernel_path_current() == kernel_path::avx2) {
        return fade_mix_avx2(out, old, count, done, length);
    }
#endif
    const int32_t n = samples_left(count, done, length);
    fade_mix_span(out, old, 0, n, static_cast<double>(done + 1),
                  1.0 / static_cast<double>(length + 1));
    return n;
}

void fade_mix_span(double* out, const double* old, int32_t from, int32_t to, double first,
                   double step) {
    for (int32_t k = from; k < to; ++k) {
        const double w = fade_weight((first + static_cast<double>(k)) * step);
        out[k] = fade_mixed(old[k], out[k], w);
    }
}

void fade_weights_into(double* w, int32_t count, double first, double step) {
    int32_t k = 0;
#if defined(ORVIX_MIX_AVX2)
    if (kernel_path_current() == kernel_path::avx2) k = fade_weights_avx2(w, count, first, step);
#endif
    for (; k < count; ++k) w[k] = fade_weight((first + static_cast<double>(k)) * step);
}

// DSP layer: the crossfade's weights and mix four samples a register, for
// the separate mix (dsp/crossfade.cpp) and the loops that mix as they store
// (dsp/kernels_avx2.cpp). The same operations in the same order as
// fade_mix_span, so the same bits. Audio thread.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

// The smooth step's weights at u times step (u the fade's sample numbers
// from 1).
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256d fade_weights4(
    __m256d u, __m256d step) {
    const __m256d t = _mm256_mul_pd(u, step);
    return _mm256_mul_pd(_mm256_mul_pd(t, t),
                         _mm256_sub_pd(_mm256_set1_pd(3.0), _mm256_add_pd(t, t)));
}

// The fade's sample numbers first + 0..3 of four lanes (first whole).
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256d fade_numbers4(double first) {
    return _mm256_add_pd(_mm256_set1_pd(first), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
}

// old + w * (now - old): a switch between equal signals is exact.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256d fade_mixed4(
    __m256d old, __m256d now, __m256d w) {
    return _mm256_add_pd(old, _mm256_mul_pd(w, _mm256_sub_pd(now, old)));
}

#endif

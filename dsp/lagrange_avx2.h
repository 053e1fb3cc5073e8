// DSP layer: the 4-point form of dsp/lagrange.h (lagrange4), four lanes in a
// 256-bit register, operation for operation in the same order, so that every
// lane gives the bits of the plain form. For the AVX2 files only.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

// The form from the points' values y0, slopes a and bends (second, third).
__attribute__((target("avx2"))) inline __m256d lagrange4_bent_x4(__m256d y0, __m256d a,
                                                                 __m256d second, __m256d third,
                                                                 __m256d x) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d inner = _mm256_add_pd(second, _mm256_mul_pd(_mm256_add_pd(x, one), third));
    const __m256d outer = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(x, one), inner));
    return _mm256_add_pd(y0, _mm256_mul_pd(x, outer));
}

// With a = y1 - y0, b = y0 - y-1, c = y2 - y1: the bends worked out here.
__attribute__((target("avx2"))) inline __m256d lagrange4_x4(__m256d y0, __m256d a, __m256d b,
                                                            __m256d c, __m256d x) {
    const __m256d second = _mm256_mul_pd(_mm256_sub_pd(a, b), _mm256_set1_pd(0.5));
    const __m256d third = _mm256_mul_pd(
        _mm256_add_pd(_mm256_sub_pd(c, _mm256_mul_pd(_mm256_set1_pd(2.0), a)), b),
        _mm256_set1_pd(1.0 / 6.0));
    return lagrange4_bent_x4(y0, a, second, third, x);
}

#endif

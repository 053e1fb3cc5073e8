/*
 * Computes cosine oscillators and ramps with the simplest arithmetic, as the measure for the
 * benches. plain_cosine_points lays out value and slope pairs, and the three table kernels
 * interpolate over them. The kernels hold no state: each returns the position the caller must pass
 * to the next call. Wrapping is done with a mask, so the table size must be a power of two.
 */
#include "bench/plain_kernels.h"

#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

std::vector<double> plain_cosine_points(int32_t size) {
    std::vector<double> points(2 * static_cast<size_t>(size) + 2);
    // One value more than size is stored, because the last slope needs a right-hand neighbour.
    // Size 4 gives the values 1, 0, -1, 0, 1 and the slopes -1, -1, 1, 1; the slope after the last
    // value stays 0.
    for (int32_t j = 0; j <= size; ++j) {
        points[2 * static_cast<size_t>(j)] = std::cos(2.0 * std::numbers::pi * j / size);
    }
    for (int32_t j = 0; j < size; ++j) {
        const size_t k = 2 * static_cast<size_t>(j);
        points[k + 1] = points[k + 2] - points[k];
    }
    return points;
}

double plain_scalar(const plain_table& t, double p, double inc, double* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        const int32_t i = static_cast<int32_t>(p);
        const double frac = p - i;
        // Wraps the whole part only: with 16384 points, p = 16384.25 gives j = 0 and frac = 0.25.
        const int32_t j = i & t.mask;
        out[n] = frac * t.points[2 * j + 1] + t.points[2 * j];
        p = (j + frac) + inc;
    }
    return p;
}

double plain_unrolled4(const plain_table& t, double p, double inc, double* out, int32_t count) {
    double lane[4] = {p, p + inc, p + inc + inc, p + inc + inc + inc};
    const double step = inc * 4.0;
    for (int32_t n = 0; n + 4 <= count; n += 4) {
        for (int k = 0; k < 4; ++k) {
            const int32_t i = static_cast<int32_t>(lane[k]);
            const double frac = lane[k] - i;
            const int32_t j = i & t.mask;
            out[n + k] = frac * t.points[2 * j + 1] + t.points[2 * j];
            lane[k] = (j + frac) + step;
        }
    }
    // Lane 0 has moved by 4 inc per round, so it now stands at the sample after the last one
    // written.
    return lane[0];
}

double plain_phasor(double phase, double step, double* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        out[n] = phase;
        phase += step;
        if (phase >= 1.0 || phase < 0.0) {
            phase -= std::floor(phase);
            // A tiny negative phase, such as -1e-17, rounds to exactly 1.0 when the floor of -1 is
            // taken off.
            if (phase >= 1.0) phase = 0.0;
        }
    }
    return phase;
}

#if defined(__x86_64__)

bool plain_avx2_available() { return __builtin_cpu_supports("avx2"); }

// Only this function is compiled for AVX2, so ask plain_avx2_available before calling it.
__attribute__((target("avx2"))) double plain_unrolled4_avx2(const plain_table& t, double p,
                                                            double inc, double* out,
                                                            int32_t count) {
    __m256d lanes = _mm256_set_pd(p + inc + inc + inc, p + inc + inc, p + inc, p);
    const __m256d step = _mm256_set1_pd(inc * 4.0);
    const __m128i mask = _mm_set1_epi32(t.mask);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (int32_t n = 0; n + 4 <= count; n += 4) {
        const __m128i i = _mm256_cvttpd_epi32(lanes);
        const __m256d frac = _mm256_sub_pd(lanes, _mm256_cvtepi32_pd(i));
        const __m128i j = _mm_and_si128(i, mask);
        // Points lie in pairs, so the index doubles; the gather from points + 1 fetches the
        // slopes.
        const __m128i pair = _mm_slli_epi32(j, 1);
        const __m256d value = _mm256_mask_i32gather_pd(zero, t.points, pair, all, 8);
        const __m256d slope = _mm256_mask_i32gather_pd(zero, t.points + 1, pair, all, 8);
        _mm256_storeu_pd(out + n, _mm256_add_pd(_mm256_mul_pd(frac, slope), value));
        lanes = _mm256_add_pd(_mm256_add_pd(_mm256_cvtepi32_pd(j), frac), step);
    }
    return _mm256_cvtsd_f64(lanes);
}

#else

bool plain_avx2_available() { return false; }

double plain_unrolled4_avx2(const plain_table&, double p, double, double*, int32_t) { return p; }

#endif

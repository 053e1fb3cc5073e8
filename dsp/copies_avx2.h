// DSP layer: reads of the band-limited copies four lanes at a time in 256-bit
// registers, each lane the bits of copy_read (dsp/modes.h). For the AVX2
// files only.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <cstdint>

#include "dsp/lagrange_avx2.h"
#include "records/bandlimit.h"

// The integer below each lane, +0 for -0: the fraction of -0 is then -0,
// as the plain reads' truncation leaves it.
__attribute__((target("avx2"))) inline __m256d floor_of(__m256d q) {
    const __m256d below = _mm256_round_pd(q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm256_add_pd(below, _mm256_setzero_pd());
}

// Four reads of a copy at the table positions r. A position that is not a
// number gives index 0 (the conversion's answer, masked), never one outside.
// The neighbours a read needs lie side by side in the copy: one load each.
template <bool cubic>
__attribute__((target("avx2"))) inline __m256d copy_read_x4(const bandlimit_level& level, __m256d r) {
    const __m256d q = _mm256_mul_pd(r, _mm256_set1_pd(level.ratio));
    const __m256d below = floor_of(q);
    const __m256d x = _mm256_sub_pd(q, below);
    const __m128i i = _mm_and_si128(_mm256_cvttpd_epi32(below),
                                    _mm_set1_epi32(static_cast<int32_t>(level.mask)));
    const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(i));
    const auto high = static_cast<uint64_t>(_mm_extract_epi64(i, 1));
    const double* v = level.values;
    const double* at[4] = {v + static_cast<uint32_t>(low), v + (low >> 32),
                           v + static_cast<uint32_t>(high), v + (high >> 32)};
    if constexpr (cubic) {
        const __m256d b0 = _mm256_loadu_pd(at[0] - 1);
        const __m256d b1 = _mm256_loadu_pd(at[1] - 1);
        const __m256d b2 = _mm256_loadu_pd(at[2] - 1);
        const __m256d b3 = _mm256_loadu_pd(at[3] - 1);
        const __m256d t0 = _mm256_unpacklo_pd(b0, b1);
        const __m256d t1 = _mm256_unpackhi_pd(b0, b1);
        const __m256d t2 = _mm256_unpacklo_pd(b2, b3);
        const __m256d t3 = _mm256_unpackhi_pd(b2, b3);
        const __m256d ym = _mm256_permute2f128_pd(t0, t2, 0x20);
        const __m256d y0 = _mm256_permute2f128_pd(t1, t3, 0x20);
        const __m256d y1 = _mm256_permute2f128_pd(t0, t2, 0x31);
        const __m256d y2 = _mm256_permute2f128_pd(t1, t3, 0x31);
        return lagrange4_x4(y0, _mm256_sub_pd(y1, y0), _mm256_sub_pd(y0, ym),
                            _mm256_sub_pd(y2, y1), x);
    } else {
        const __m256d lo = _mm256_set_m128d(_mm_loadu_pd(at[2]), _mm_loadu_pd(at[0]));
        const __m256d hi = _mm256_set_m128d(_mm_loadu_pd(at[3]), _mm_loadu_pd(at[1]));
        const __m256d y0 = _mm256_unpacklo_pd(lo, hi);
        const __m256d y1 = _mm256_unpackhi_pd(lo, hi);
        return _mm256_add_pd(y0, _mm256_mul_pd(x, _mm256_sub_pd(y1, y0)));
    }
}

// Copy a at the table positions r, mixed towards copy b (when not null) by
// the weight w in every lane, as copies_read_at mixes them.
template <bool cubic>
__attribute__((target("avx2"))) inline __m256d copies_read_x4(const bandlimit_level& a,
                                                              const bandlimit_level* b,
                                                              __m256d w, __m256d r) {
    const __m256d s = copy_read_x4<cubic>(a, r);
    if (b == nullptr) return s;
    return _mm256_add_pd(s, _mm256_mul_pd(w, _mm256_sub_pd(copy_read_x4<cubic>(*b, r), s)));
}

#endif

// DSP layer: the playback modes' reads four at a time in 256-bit registers:
// band-limited copies, and the 4-point form on tables of a power-of-two
// size. Plain loads and shuffles rather than gathers, which cost more than
// they save on some processors. Built for any x86-64 processor: only these functions use
// AVX2, and the loops call them only where the processor has it
// (kernel_path_available).
#include "dsp/modes_avx2.h"

#include "dsp/copies_avx2.h"
#include "dsp/lagrange_avx2.h"
#include "dsp/modes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

namespace {

#define AVX2_FN __attribute__((target("avx2")))

template <bool cubic>
AVX2_FN void copies_read(const bandlimit_level& a, const bandlimit_level* b, double weight,
                         const double* r, double* out, int32_t n) {
    int32_t k = 0;
    const __m256d w = _mm256_set1_pd(weight);
    for (; k + 4 <= n; k += 4) {
        _mm256_storeu_pd(out + k, copies_read_x4<cubic>(a, b, w, _mm256_loadu_pd(r + k)));
    }
    for (; k < n; ++k) out[k] = copies_read_at<cubic>(a, b, weight, r[k]);
}

// n samples by the plain rule; out of line, so that the loop keeps its
// registers.
[[gnu::noinline]] void table_cubic_read_plain(const double* points, int64_t mask,
                                              const double* r, double* out, int32_t n) {
    const table_view<index_by_mask> t{points, static_cast<double>(mask + 1), {mask}};
    for (int32_t k = 0; k < n; ++k) out[k] = table_cubic_read(t, r[k]);
}

// speed_fold of each lane's change d.
AVX2_FN inline __m256d speed_fold_x4(__m256d d) {
    const __m256d magnitude_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d rounder = _mm256_set1_pd(6755399441055744.0);
    const __m256d nearest = _mm256_sub_pd(_mm256_add_pd(d, rounder), rounder);
    const __m256d folded = _mm256_and_pd(_mm256_sub_pd(d, nearest), magnitude_mask);
    const __m256d small = _mm256_cmp_pd(_mm256_and_pd(d, magnitude_mask),
                                        _mm256_set1_pd(2251799813685248.0), _CMP_LT_OQ);
    return _mm256_and_pd(folded, small);
}

}  // namespace

void copies_read_avx2(const bandlimit_level& a, const bandlimit_level* b, double weight,
                      bool cubic, const double* r, double* out, int32_t n) {
    if (cubic) {
        copies_read<true>(a, b, weight, r, out, n);
    } else {
        copies_read<false>(a, b, weight, r, out, n);
    }
}

AVX2_FN double phase_alone_speed_avx2(const double* turns, int32_t count) {
    // Every fold is a number of at least +0, so the largest is the same in
    // any order.
    __m256d fastest = _mm256_setzero_pd();
    int32_t n = 0;
    for (; n + 5 <= count; n += 4) {
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(turns + n + 1), _mm256_loadu_pd(turns + n));
        fastest = _mm256_max_pd(fastest, speed_fold_x4(_mm256_add_pd(d, _mm256_setzero_pd())));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, fastest);
    double m = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; n + 1 < count; ++n) m = std::max(m, speed_fold((turns[n + 1] - turns[n]) + 0.0));
    return m;
}

namespace {

// The largest speed of the count products freq_in[n] * inv (folded, or
// their magnitudes), not a number counting as +0: four maxima side by side,
// as the plain rule keeps them. Every value is a number of at least +0, so
// the largest is the same in any order.
template <bool folded>
AVX2_FN inline double fastest_turns(const double* freq_in, int32_t count, double inv) {
    const __m256d magnitude_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d invs = _mm256_set1_pd(inv);
    __m256d fastest = _mm256_setzero_pd();
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        const __m256d turns = _mm256_mul_pd(_mm256_loadu_pd(freq_in + n), invs);
        const __m256d s = folded ? speed_fold_x4(turns) : _mm256_and_pd(turns, magnitude_mask);
        // The lane's own speed first: one that is not a number keeps the maximum.
        fastest = _mm256_max_pd(s, fastest);
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, fastest);
    double m = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; n < count; ++n) {
        const double turns = freq_in[n] * inv;
        m = std::max(m, folded ? speed_fold(turns) : std::fabs(turns));
    }
    return m;
}

}  // namespace

AVX2_FN double freq_signal_speed_avx2(const double* freq_in, int32_t count, double inv) {
    // Within half the rate each frequency is its own fold.
    const double widest = fastest_turns<false>(freq_in, count, inv);
    if (widest <= 0.5) return widest;
    return fastest_turns<true>(freq_in, count, inv);
}

namespace {

// From the 4-point records: each lane's value and slope, and the bend that
// holds its wrapped neighbours', from its record, in one cache line.
AVX2_FN void table_cubic_read_records(const double* points, const double* records, int64_t mask,
                                      const double* r, double* out, int32_t n) {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d at = _mm256_loadu_pd(r + k);
        const __m256d below = floor_of(at);
        const __m128i i = _mm256_cvttpd_epi32(below);
        // An infinite position (a phase signal's) or one past the 32-bit
        // range gives what the plain rule gives, where the floor would leave
        // no fraction.
        const __m128i past = _mm_cmpeq_epi32(i, _mm_set1_epi32(INT32_MIN));
        if (_mm_movemask_ps(_mm_castsi128_ps(past)) != 0) [[unlikely]] {
            table_cubic_read_plain(points, mask, r + k, out + k, 4);
            continue;
        }
        // A position of -0 keeps the fraction -0.
        const __m256d x = _mm256_sub_pd(at, below);
        alignas(16) int32_t j[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(j),
                        _mm_and_si128(i, _mm_set1_epi32(static_cast<int32_t>(mask))));
        const auto record = [records, &j](int l) { return records + 4 * int64_t{j[l]}; };
        const __m256d even = _mm256_loadu2_m128d(record(2), record(0));
        const __m256d odd = _mm256_loadu2_m128d(record(3), record(1));
        const __m256d bends_even = _mm256_loadu2_m128d(record(2) + 2, record(0) + 2);
        const __m256d bends_odd = _mm256_loadu2_m128d(record(3) + 2, record(1) + 2);
        _mm256_storeu_pd(out + k, lagrange4_bent_x4(_mm256_unpacklo_pd(even, odd),
                                                    _mm256_unpackhi_pd(even, odd),
                                                    _mm256_unpacklo_pd(bends_even, bends_odd),
                                                    _mm256_unpackhi_pd(bends_even, bends_odd),
                                                    x));
    }
    if (k < n) table_cubic_read_plain(points, mask, r + k, out + k, n - k);
}

// From the pairs, by the same operations.
AVX2_FN void table_cubic_read_pairs(const double* points, int64_t mask, const double* r,
                                    double* out, int32_t n) {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d at = _mm256_loadu_pd(r + k);
        const __m256d below = _mm256_round_pd(at, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m128i below_i = _mm256_cvttpd_epi32(below);
        alignas(16) int32_t i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), below_i);
        int64_t j[4];
        bool inside = true;
        for (int l = 0; l < 4; ++l) {
            j[l] = i[l] & mask;
            inside = inside && j[l] >= 1 && j[l] < mask;
        }
        if (inside) {
            // Away from the seam the slope before, the value, the slope and
            // the slope after lie in five doubles from the slope before.
            __m256d run[4];
            double after[4];
            for (int l = 0; l < 4; ++l) {
                run[l] = _mm256_loadu_pd(points + 2 * j[l] - 1);
                after[l] = points[2 * j[l] + 3];
            }
            const __m256d t0 = _mm256_unpacklo_pd(run[0], run[1]);
            const __m256d t1 = _mm256_unpackhi_pd(run[0], run[1]);
            const __m256d t2 = _mm256_unpacklo_pd(run[2], run[3]);
            const __m256d t3 = _mm256_unpackhi_pd(run[2], run[3]);
            _mm256_storeu_pd(out + k, lagrange4_x4(_mm256_permute2f128_pd(t1, t3, 0x20),
                                                   _mm256_permute2f128_pd(t0, t2, 0x31),
                                                   _mm256_permute2f128_pd(t0, t2, 0x20),
                                                   _mm256_loadu_pd(after),
                                                   _mm256_sub_pd(at, below)));
            continue;
        }
        // Near the seam: a position of -0 keeps the fraction -0, and an
        // infinite one (a phase signal's) gives what the plain rule gives,
        // where the floor would leave no fraction.
        const __m256d x = _mm256_sub_pd(at, floor_of(at));
        const __m128i past = _mm_cmpeq_epi32(below_i, _mm_set1_epi32(INT32_MIN));
        if (_mm_movemask_ps(_mm_castsi128_ps(past)) != 0) [[unlikely]] {
            table_cubic_read_plain(points, mask, r + k, out + k, 4);
            continue;
        }
        // Each point's value and slope in one load, its neighbours' slopes in one each.
        __m128d pair[4];
        double before[4], after[4];
        for (int l = 0; l < 4; ++l) {
            const int64_t j = i[l] & mask;
            pair[l] = _mm_loadu_pd(points + 2 * j);
            before[l] = points[2 * ((i[l] - int64_t{1}) & mask) + 1];
            after[l] = points[2 * ((i[l] + int64_t{1}) & mask) + 1];
        }
        const __m256d lo = _mm256_set_m128d(pair[2], pair[0]);
        const __m256d hi = _mm256_set_m128d(pair[3], pair[1]);
        _mm256_storeu_pd(out + k, lagrange4_x4(_mm256_unpacklo_pd(lo, hi),
                                               _mm256_unpackhi_pd(lo, hi),
                                               _mm256_loadu_pd(before), _mm256_loadu_pd(after),
                                               x));
    }
    if (k < n) table_cubic_read_plain(points, mask, r + k, out + k, n - k);
}

}  // namespace

AVX2_FN void table_cubic_read_avx2(const double* points, const double* records, int64_t mask,
                                   const double* r, double* out, int32_t n) {
    if (records != nullptr) {
        table_cubic_read_records(points, records, mask, r, out, n);
    } else {
        table_cubic_read_pairs(points, mask, r, out, n);
    }
}

#else

void copies_read_avx2(const bandlimit_level&, const bandlimit_level*, double, bool,
                      const double*, double*, int32_t) {}
void table_cubic_read_avx2(const double*, const double*, int64_t, const double*, double*,
                           int32_t) {}
double phase_alone_speed_avx2(const double*, int32_t) { return 0.0; }
double freq_signal_speed_avx2(const double*, int32_t, double) { return 0.0; }

#endif

// DSP layer: the loops in 256-bit registers: the unrolled routine's four lanes
// in one (that loop whole, with its start and exit, as one function of the
// path), the frequency-signal routine's lookups four at a time. Built for any
// x86-64 processor: only the functions here use AVX2, and the routines call
// them only where the processor has it (kernel_path_available).
//
// Integer limits the register loops rely on: indexes are converted to 32
// bits (a position past the 32-bit range, or not a number, converts to
// INT32_MIN, which every loop checks for), and the byte offsets of the pairs
// are formed in 32 bits, 16 bytes a pair. Tables of register_points_limit
// points or more therefore take the portable loops.
#include "dsp/kernels.h"

#include "dsp/copies_avx2.h"
#include "dsp/crossfade.h"
#include "dsp/crossfade_avx2.h"
#include "dsp/lagrange_avx2.h"
#include "dsp/modes.h"
#include "dsp/perform.h"
#include "dsp/routine_entry.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

// Lambdas do not take on the target of the function they are in.
#define AVX2_LAMBDA __attribute__((target("avx2")))
#define AVX2_FN __attribute__((target("avx2")))

// 2^28 pairs of 16 bytes are 2^32 bytes: the first table size whose byte
// offsets no longer fit in 32 bits.
constexpr int64_t register_points_limit = int64_t{1} << 28;

// Byte offsets of the pairs of the points j (each below
// register_points_limit), unsigned 32 bits each, two to a 64-bit word.
struct pair_offsets {
    uint64_t low, high;
};

AVX2_FN inline pair_offsets pair_offsets_of(__m128i j) {
    const __m128i offsets = _mm_slli_epi32(j, 4);
    return {static_cast<uint64_t>(_mm_cvtsi128_si64(offsets)),
            static_cast<uint64_t>(_mm_extract_epi64(offsets, 1))};
}

// The byte offset of lane k's pair.
template <int k>
[[gnu::always_inline]] inline uint64_t pair_offset(pair_offsets o) {
    const uint64_t word = k < 2 ? o.low : o.high;
    return k % 2 == 0 ? static_cast<uint32_t>(word) : word >> 32;
}

// The first element of lane k's pair.
template <int k>
[[gnu::always_inline]] inline const double* pair_of(const double* points, pair_offsets o) {
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(points) +
                                           pair_offset<k>(o));
}

// The first element of lane k's 4-point record, 32 bytes a point.
template <int k>
[[gnu::always_inline]] inline const double* record_of(const double* records, pair_offsets o) {
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(records) +
                                           2 * pair_offset<k>(o));
}

// frac * slope + value at the points j (each below register_points_limit) of
// the four lanes.
[[gnu::always_inline]] AVX2_FN inline __m256d interpolate(const double* points, __m128i j,
                                                            __m256d frac) {
    const pair_offsets o = pair_offsets_of(j);
    const __m128d a0 = _mm_loadu_pd(pair_of<0>(points, o));
    const __m128d a1 = _mm_loadu_pd(pair_of<1>(points, o));
    const __m128d a2 = _mm_loadu_pd(pair_of<2>(points, o));
    const __m128d a3 = _mm_loadu_pd(pair_of<3>(points, o));
    const __m256d x = _mm256_set_m128d(a2, a0);  // v0 s0 v2 s2
    const __m256d y = _mm256_set_m128d(a3, a1);  // v1 s1 v3 s3
    const __m256d value = _mm256_unpacklo_pd(x, y);
    const __m256d slope = _mm256_unpackhi_pd(x, y);
    return _mm256_add_pd(_mm256_mul_pd(frac, slope), value);
}

// One group of the plain rule, lane by lane, for the lanes the fast form
// cannot take. Out of line: its array would make every loop's function
// realign the stack.
template <bool cubic, class Index>
[[gnu::noinline, gnu::cold]] AVX2_FN __m256d plain_group(table_view<Index>& t, __m256d p,
                                                         double step, double* out) {
    alignas(32) double q[4];
    _mm256_store_pd(q, p);
    for (int k = 0; k < 4; ++k) {
        double reduced;
        out[k] = table_lookup(t, q[k], &reduced);
        if constexpr (cubic) out[k] = table_cubic_read(t, reduced);
        q[k] = reduced + step;
    }
    return _mm256_load_pd(q);
}

// The portable loop, for tables of register_points_limit points or more;
// out of line like plain_group.
template <bool cubic, class Index>
[[gnu::noinline, gnu::cold]] AVX2_FN __m256d lanes_portable(table_view<Index>& t, __m256d p,
                                                            double step, double* out,
                                                            int32_t groups) {
    if constexpr (cubic) {
        for (int32_t g = 0; g < groups; ++g) p = plain_group<true>(t, p, step, out + 4 * g);
        return p;
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, p);
    kernel_lanes4_portable(t, lanes, step, out, groups);
    return _mm256_load_pd(lanes);
}

// The points of indexes i within one wrap of the table (in [-size, 2 size)):
// one size off where the index is a table out (for a power-of-two size that
// is the AND with the mask).
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m128i wrapped_index(const table_view<Index>& t,
                                                           __m128i i) {
    const auto size = static_cast<int32_t>(t.index.points());
    const __m128i last_i = _mm_set1_epi32(size - 1);
    if constexpr (std::is_same_v<Index, index_by_mask>) {
        return _mm_and_si128(i, last_i);
    } else {
        const __m128i size_i = _mm_set1_epi32(size);
        const __m128i over = _mm_cmpgt_epi32(i, last_i);
        const __m128i under = _mm_cmpgt_epi32(_mm_setzero_si128(), i);
        return _mm_add_epi32(_mm_sub_epi32(i, _mm_and_si128(over, size_i)),
                             _mm_and_si128(under, size_i));
    }
}

// j + frac less the position q, from q alone, for an index within one wrap:
// one size off, or +0, which also turns -0 into the +0 of j + frac. q plus
// that offset rounds to the same exact sum j + frac, so no truncation stands
// between one position and the next.
[[gnu::always_inline]] inline AVX2_FN __m256d wrap_offset(__m256d q, double size_real) {
    const __m256d size_d = _mm256_set1_pd(size_real);
    const __m256d over = _mm256_cmp_pd(q, size_d, _CMP_GE_OQ);
    const __m256d under = _mm256_cmp_pd(q, _mm256_set1_pd(-1.0), _CMP_LE_OQ);
    return _mm256_or_pd(_mm256_and_pd(over, _mm256_set1_pd(-size_real)),
                        _mm256_and_pd(under, size_d));
}

// Every index within one wrap of a table of size points; INT32_MIN fails the
// test too. 2 size stays within 32 bits below register_points_limit.
[[gnu::always_inline]] inline AVX2_FN bool all_within_one_wrap(__m128i i, int32_t size) {
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(-size - 1)),
                                     _mm_cmplt_epi32(i, _mm_set1_epi32(2 * size)));
    return _mm_movemask_ps(_mm_castsi128_ps(in)) == 0xF;
}

// The points before and after the points j of a table, wrapped (on one or
// two points they are the same few).
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m128i point_before(const table_view<Index>& t,
                                                          __m128i j) {
    const __m128i size = _mm_set1_epi32(static_cast<int32_t>(t.index.points()));
    const __m128i first = _mm_cmpeq_epi32(j, _mm_setzero_si128());
    return _mm_add_epi32(_mm_sub_epi32(j, _mm_set1_epi32(1)), _mm_and_si128(first, size));
}
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m128i point_after(const table_view<Index>& t,
                                                         __m128i j) {
    const auto points = static_cast<int32_t>(t.index.points());
    const __m128i last = _mm_cmpeq_epi32(j, _mm_set1_epi32(points - 1));
    return _mm_sub_epi32(_mm_add_epi32(j, _mm_set1_epi32(1)),
                         _mm_and_si128(last, _mm_set1_epi32(points)));
}

// The element k of each point j (0 the value, 1 the slope), four lanes.
[[gnu::always_inline]] inline AVX2_FN __m256d element_of(const double* points, __m128i j,
                                                        int k) {
    const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(j));
    const auto high = static_cast<uint64_t>(_mm_extract_epi64(j, 1));
    const double* at = points + k;
    return _mm256_set_pd(at[2 * (high >> 32)], at[2 * static_cast<uint64_t>(static_cast<uint32_t>(high))],
                         at[2 * (low >> 32)], at[2 * static_cast<uint64_t>(static_cast<uint32_t>(low))]);
}

// Every lane of r in [1, size - 1), a point or more from the table's ends.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN bool all_away_from_the_ends(const table_view<Index>& t,
                                                                  __m256d r) {
    const __m256d away = _mm256_and_pd(
        _mm256_cmp_pd(r, _mm256_set1_pd(1.0), _CMP_GE_OQ),
        _mm256_cmp_pd(r, _mm256_set1_pd(t.size_real - 1.0), _CMP_LT_OQ));
    return _mm256_movemask_pd(away) == 0xF;
}

// The 4-point form at the points j of a table, fractions x in [0, 1), from
// the points' 4-point records (twice the pairs' offsets): each lane's value
// and slope in one load, its bend in another, from one cache line.
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_from_records(const double* records,
                                                                __m128i j, __m256d x) {
    const pair_offsets o = pair_offsets_of(j);
    const __m256d even = _mm256_set_m128d(_mm_loadu_pd(record_of<2>(records, o)),
                                          _mm_loadu_pd(record_of<0>(records, o)));
    const __m256d odd = _mm256_set_m128d(_mm_loadu_pd(record_of<3>(records, o)),
                                         _mm_loadu_pd(record_of<1>(records, o)));
    const __m256d bends_even = _mm256_set_m128d(_mm_loadu_pd(record_of<2>(records, o) + 2),
                                                _mm_loadu_pd(record_of<0>(records, o) + 2));
    const __m256d bends_odd = _mm256_set_m128d(_mm_loadu_pd(record_of<3>(records, o) + 2),
                                               _mm_loadu_pd(record_of<1>(records, o) + 2));
    return lagrange4_bent_x4(_mm256_unpacklo_pd(even, odd), _mm256_unpackhi_pd(even, odd),
                             _mm256_unpacklo_pd(bends_even, bends_odd),
                             _mm256_unpackhi_pd(bends_even, bends_odd), x);
}

// The same from the pairs, every point j a point or more from the table's
// ends: the pairs of the points j - 1 and j lie in one load, that of j + 1
// in another.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_from_pairs_away(const table_view<Index>& t,
                                                                   __m128i j, __m256d x) {
    const pair_offsets o = pair_offsets_of(j);
    // From the pair below to the lane's own, and the pair above.
    const __m256d w0 = _mm256_loadu_pd(pair_of<0>(t.points, o) - 2);
    const __m256d w1 = _mm256_loadu_pd(pair_of<1>(t.points, o) - 2);
    const __m256d w2 = _mm256_loadu_pd(pair_of<2>(t.points, o) - 2);
    const __m256d w3 = _mm256_loadu_pd(pair_of<3>(t.points, o) - 2);
    const __m256d values01 = _mm256_unpacklo_pd(w0, w1);
    const __m256d slopes01 = _mm256_unpackhi_pd(w0, w1);
    const __m256d values23 = _mm256_unpacklo_pd(w2, w3);
    const __m256d slopes23 = _mm256_unpackhi_pd(w2, w3);
    const __m256d next02 = _mm256_set_m128d(_mm_loadu_pd(pair_of<2>(t.points, o) + 2),
                                            _mm_loadu_pd(pair_of<0>(t.points, o) + 2));
    const __m256d next13 = _mm256_set_m128d(_mm_loadu_pd(pair_of<3>(t.points, o) + 2),
                                            _mm_loadu_pd(pair_of<1>(t.points, o) + 2));
    return lagrange4_x4(_mm256_permute2f128_pd(values01, values23, 0x31),
                        _mm256_permute2f128_pd(slopes01, slopes23, 0x31),
                        _mm256_permute2f128_pd(slopes01, slopes23, 0x20),
                        _mm256_unpackhi_pd(next02, next13), x);
}

// The same from the pairs at any points j: each point's value and slope in
// one load, its neighbours' slopes wrapped.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_from_pairs_wrapped(const table_view<Index>& t,
                                                                      __m128i j, __m256d x) {
    const pair_offsets o = pair_offsets_of(j);
    const __m256d even = _mm256_set_m128d(_mm_loadu_pd(pair_of<2>(t.points, o)),
                                          _mm_loadu_pd(pair_of<0>(t.points, o)));
    const __m256d odd = _mm256_set_m128d(_mm_loadu_pd(pair_of<3>(t.points, o)),
                                         _mm_loadu_pd(pair_of<1>(t.points, o)));
    return lagrange4_x4(_mm256_unpacklo_pd(even, odd), _mm256_unpackhi_pd(even, odd),
                        element_of(t.points, point_before(t, j), 1),
                        element_of(t.points, point_after(t, j), 1), x);
}

// The 4-point form at the points j, fractions x, every point away from the
// table's ends: from the records when the table has them, else from the
// pairs, by the same operations.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_away_at(const table_view<Index>& t, __m128i j,
                                                           __m256d x) {
    if (t.cubic != nullptr) return cubic_from_records(t.cubic, j, x);
    return cubic_from_pairs_away(t, j, x);
}

// The same at positions r whose integer parts are i: the fraction is the
// lane's own.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_away(const table_view<Index>& t, __m256d r,
                                                        __m128i i) {
    return cubic_away_at(t, i, _mm256_sub_pd(r, _mm256_cvtepi32_pd(i)));
}

// The same near the ends (or on tables of one or two points): the point
// below wrapped, and its neighbours (in its record's bend, or read here).
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_near(const table_view<Index>& t, __m256d r,
                                                        __m128i i) {
    const __m256d frac = _mm256_sub_pd(r, _mm256_cvtepi32_pd(i));
    const __m256d negative = _mm256_cmp_pd(frac, _mm256_setzero_pd(), _CMP_LT_OQ);
    const __m256d x =
        _mm256_blendv_pd(frac, _mm256_add_pd(frac, _mm256_set1_pd(1.0)), negative);
    const __m128i negative32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_castpd_si256(negative), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m128i wrapped = wrapped_index(t, i);
    const __m128i j = _mm_blendv_epi8(wrapped, point_before(t, wrapped), negative32);
    if (t.cubic != nullptr) return cubic_from_records(t.cubic, j, x);
    return cubic_from_pairs_wrapped(t, j, x);
}

// The 4-point form at the reduced positions r (j + frac, in (-1, size)), as
// the plain lookup of dsp/modes.h reads them: a negative fraction moves to the
// point below.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_group_at(const table_view<Index>& t,
                                                            __m256d r, __m128i i) {
    if (all_away_from_the_ends(t, r)) [[likely]] return cubic_away(t, r, i);
    return cubic_near(t, r, i);
}
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d cubic_group(const table_view<Index>& t,
                                                         __m256d r) {
    return cubic_group_at(t, r, _mm256_cvttpd_epi32(r));
}

// One group's samples at the positions q, whose integer parts are i.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d lookup_value(const table_view<Index>& t, __m256d q,
                                                           __m128i i) {
    const __m256d frac = _mm256_sub_pd(q, _mm256_cvtepi32_pd(i));
    return interpolate(t.points, wrapped_index(t, i), frac);
}

template <class Index>
[[gnu::always_inline]] inline AVX2_FN void lookup_group(const table_view<Index>& t, __m256d q,
                                                        __m128i i, double* out) {
    _mm256_storeu_pd(out, lookup_value(t, q, i));
}

// The lanes' group at the positions q (integer parts i, reduced positions r),
// linear or in the 4-point form.
template <bool cubic, class Index>
[[gnu::always_inline]] inline AVX2_FN void lanes_group(const table_view<Index>& t, __m256d q,
                                                       __m256d r, __m128i i, double* out) {
    if constexpr (cubic) {
        _mm256_storeu_pd(out, cubic_group(t, r));
    } else {
        lookup_group(t, q, i, out);
    }
}

// Where the unrolled loop's groups go: to out as they are ...
struct store_groups {
    template <bool cubic, class Index>
    [[gnu::always_inline]] AVX2_FN void lanes(const table_view<Index>& t, double* out, __m256d q,
                                              __m256d r, __m128i i) {
        lanes_group<cubic>(t, q, r, i, out);
    }
};

// ... or, during a fade between two tables of the same count played at the
// same positions, each group read from both and mixed as fade_mix mixes:
// the group's fade sample numbers are u.
struct lockstep_groups {
    const double* old_points;
    __m256d steps, u;

    AVX2_FN lockstep_groups(const double* old, const fade_span& f)
        : old_points(old), steps(_mm256_set1_pd(f.step)), u(fade_numbers4(f.first)) {}

    template <bool cubic, class Index>
    [[gnu::always_inline]] AVX2_FN void lanes(const table_view<Index>& t, double* out, __m256d q,
                                              __m256d, __m128i i) {
        static_assert(!cubic, "the linear read only");
        const __m256d frac = _mm256_sub_pd(q, _mm256_cvtepi32_pd(i));
        const __m128i j = wrapped_index(t, i);
        const __m256d now = interpolate(t.points, j, frac);
        const __m256d old = interpolate(old_points, j, frac);
        _mm256_storeu_pd(out, fade_mixed4(old, now, fade_weights4(u, steps)));
        u = _mm256_add_pd(u, _mm256_set1_pd(4.0));
    }
};

// Whether the lanes' indexes i, further out than one wrap, still read the
// table from the AND with its mask: a power-of-two table and every lane
// within 32 bits (past them, or not a number, converts to INT32_MIN). Steps
// of a table or more, frequencies above a quarter of the rate in the unrolled
// routine, meet this every group.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN bool far_within_mask(const table_view<Index>&, __m128i i) {
    if constexpr (std::is_same_v<Index, index_by_mask>) {
        const __m128i marked = _mm_cmpeq_epi32(i, _mm_set1_epi32(INT32_MIN));
        return _mm_testz_si128(marked, marked) != 0;
    } else {
        return false;
    }
}

// One group at the positions p (integer parts i, every lane within 32 bits)
// of a power-of-two table, the lanes after it returned: the rule's own
// j + frac, the AND reducing any whole part.
template <bool cubic, class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d group_by_mask(const table_view<Index>& t,
                                                           __m256d p, __m128i i,
                                                           __m256d steps, double* out) {
    const __m256d frac = _mm256_sub_pd(p, _mm256_cvtepi32_pd(i));
    const __m256d r = _mm256_add_pd(_mm256_cvtepi32_pd(wrapped_index(t, i)), frac);
    lanes_group<cubic>(t, p, r, i, out);
    return _mm256_add_pd(r, steps);
}

// Groups from..groups - 1, each lane's wrap told by comparing its position
// with the table's ends, the plain rule for a group with an index further out
// than one wrap. Any step and any lanes.
template <bool cubic, class Index>
[[gnu::noinline]] AVX2_FN __m256d lanes_wrapped_by_compare(table_view<Index>& view, __m256d p,
                                                           double step, double* out,
                                                           int32_t from, int32_t groups) {
    const table_view<Index> t{view.points, view.size_real, view.index, view.cubic};  // as in lanes4_avx2
    const auto size = static_cast<int32_t>(t.index.points());
    const __m256d steps = _mm256_set1_pd(step);
    for (int32_t g = from; g < groups; ++g) {
        const __m128i i = _mm256_cvttpd_epi32(p);
        if (!all_within_one_wrap(i, size)) [[unlikely]] {
            if (!far_within_mask(t, i)) {
                p = plain_group<cubic>(view, p, step, out + 4 * g);
                continue;
            }
            p = group_by_mask<cubic>(t, p, i, steps, out + 4 * g);
            continue;
        }
        const __m256d r = _mm256_add_pd(p, wrap_offset(p, t.size_real));
        lanes_group<cubic>(t, p, r, i, out + 4 * g);
        p = _mm256_add_pd(r, steps);
    }
    return p;
}

// The groups of a power-of-two table stepping a table or more a group, which
// lie further out than one wrap nearly every group: each from the AND with
// the mask alone. Within one wrap the AND gives the same j + frac as the
// comparison with the ends (one rounding of the same exact sum), so no lane
// needs that test; a lane past 32 bits, or not a number, takes the rule.
template <bool cubic>
[[gnu::noinline]] AVX2_FN __m256d lanes_far_by_mask(table_view<index_by_mask>& view, __m256d p,
                                                    double step, double* out, int32_t groups) {
    const table_view<index_by_mask> t{view.points, view.size_real, view.index, view.cubic};  // as in lanes4_avx2
    const __m256d steps = _mm256_set1_pd(step);
    for (int32_t g = 0; g < groups; ++g) {
        const __m128i i = _mm256_cvttpd_epi32(p);
        if (!far_within_mask(t, i)) [[unlikely]] {
            p = plain_group<cubic>(view, p, step, out + 4 * g);
            continue;
        }
        p = group_by_mask<cubic>(t, p, i, steps, out + 4 * g);
    }
    return p;
}

// Every lane finite: p - p is 0 for a finite lane, not a number otherwise.
[[gnu::always_inline]] inline AVX2_FN bool all_finite(__m256d p) {
    const __m256d zero_if_finite = _mm256_sub_pd(p, p);
    return _mm256_movemask_pd(_mm256_cmp_pd(zero_if_finite, _mm256_setzero_pd(), _CMP_EQ_OQ)) ==
           0xF;
}

// Groups first..groups - 1 from reduced positions plus the step: from one
// group to the next two additions, the wrap told by each lane's reduced
// position r against the wrap bound, beside the addition.
template <bool cubic, class Index, class Groups = store_groups>
[[gnu::always_inline]] inline AVX2_FN __m256d lanes_wrapped_by_bound(const table_view<Index>& t,
                                                                     __m256d p, double step,
                                                                     double bound, double* out,
                                                                     int32_t first, int32_t groups,
                                                                     Groups put = {}) {
    const __m256d steps = _mm256_set1_pd(step);
    const __m256d bounds = _mm256_set1_pd(bound);
    const __m256d wrap = _mm256_set1_pd(step < 0.0 ? t.size_real : -t.size_real);
    __m256d off = wrap_offset(p, t.size_real);
    const auto run = [&](auto up) AVX2_LAMBDA {
        constexpr int beyond = decltype(up)::value ? _CMP_GE_OQ : _CMP_LE_OQ;
        if constexpr (cubic) {
            // The next group's reduced positions and their integer parts are
            // worked out before this group's read, so that its loads find
            // their addresses ready.
            if (first >= groups) return;
            __m256d r = _mm256_add_pd(p, off);
            __m128i i = _mm256_cvttpd_epi32(r);
            for (int32_t g = first; g < groups; ++g) {
                p = _mm256_add_pd(r, steps);
                off = _mm256_and_pd(_mm256_cmp_pd(r, bounds, beyond), wrap);
                const __m256d r_next = _mm256_add_pd(p, off);
                const __m128i i_next = _mm256_cvttpd_epi32(r_next);
                _mm256_storeu_pd(out + 4 * g, cubic_group_at(t, r, i));
                r = r_next;
                i = i_next;
            }
            return;
        }
#pragma GCC unroll 2
        for (int32_t g = first; g < groups; ++g) {
            const __m128i i = _mm256_cvttpd_epi32(p);
            const __m256d r = _mm256_add_pd(p, off);
            put.template lanes<cubic>(t, out + 4 * g, p, r, i);
            p = _mm256_add_pd(r, steps);
            off = _mm256_and_pd(_mm256_cmp_pd(r, bounds, beyond), wrap);
        }
    };
    if (step < 0.0) {
        run(std::false_type{});
    } else {
        run(std::true_type{});
    }
    return p;
}

// groups groups of the unrolled routine's four lanes, held in p, stepping by
// step; the lanes after them returned.
template <bool cubic, class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d lanes4_avx2(table_view<Index>& view, __m256d p,
                                                          double step, double* out,
                                                          int32_t groups) {
    // A copy the stores to out cannot reach (the stores of the intrinsics may
    // alias anything, and the view would be read again after each), kept in
    // registers: the rare paths take the view itself.
    const table_view<Index> t{view.points, view.size_real, view.index, view.cubic};
    if (t.index.points() >= register_points_limit) [[unlikely]] {
        return lanes_portable<cubic>(view, p, step, out, groups);
    }
    // Every reduced position lies in (-1, size): with finite lanes and a step
    // below size - 1 in magnitude, every lane after the first group has its
    // index within one wrap, and leaves the table on one side only. Steps of
    // a table or more (frequencies above a quarter of the rate) compare.
    double bound;
    if (!(std::isfinite(step) && std::fabs(step) <= t.size_real - 1.0 && all_finite(p) &&
          wrap_bound(step, wrap_level(t.size_real, step), &bound))) [[unlikely]] {
        if constexpr (std::is_same_v<Index, index_by_mask>) {
            if (std::isfinite(step) && std::fabs(step) > t.size_real - 1.0) {
                return lanes_far_by_mask<cubic>(view, p, step, out, groups);
            }
        }
        return lanes_wrapped_by_compare<cubic>(view, p, step, out, 0, groups);
    }
    if (groups <= 0) return p;
    // The first group may start anywhere: lanes whose index lies further out
    // than one wrap take the plain rule, and the lanes after it are reduced.
    int32_t first = 0;
    if (!all_within_one_wrap(_mm256_cvttpd_epi32(p), static_cast<int32_t>(t.index.points())))
        [[unlikely]] {
        p = plain_group<cubic>(view, p, step, out);
        first = 1;
    }
    return lanes_wrapped_by_bound<cubic>(t, p, step, bound, out, first, groups);
}

// Whether lanes4_avx2 runs its register loop from the first group on, with
// none of its rare paths: then *bound is the loop's wrap bound.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN bool lanes_from_the_first(const table_view<Index>& t,
                                                                __m256d p, double step,
                                                                double* bound) {
    return t.index.points() < register_points_limit && std::isfinite(step) &&
           std::fabs(step) <= t.size_real - 1.0 && all_finite(p) &&
           wrap_bound(step, wrap_level(t.size_real, step), bound) &&
           all_within_one_wrap(_mm256_cvttpd_epi32(p), static_cast<int32_t>(t.index.points()));
}

// The table read at a phase signal alone, four samples a group: the phases
// in table positions truncated in one register.
// A group with an index further than one wrap from the table (or past the
// 32-bit range, or not a number) takes the rule sample by sample.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN void phase_alone(table_view<Index>& view,
                                                       const double* turns, double* out,
                                                       int32_t count) {
    const table_view<Index> t{view.points, view.size_real, view.index, view.cubic};  // as in lanes4_avx2
    int32_t n = 0;
    if (t.index.points() < register_points_limit) {
        const auto size = static_cast<int32_t>(t.index.points());
        const __m256d size_d = _mm256_set1_pd(t.size_real);
        for (; n + 4 <= count; n += 4) {
            // The rule's -0 changes no sum, so the product is the position.
            const __m256d q = _mm256_mul_pd(size_d, _mm256_loadu_pd(turns + n));
            const __m128i i = _mm256_cvttpd_epi32(q);
            if (!all_within_one_wrap(i, size)) [[unlikely]] {
                kernel_phase_alone(view, turns + n, out + n, 4);
                continue;
            }
            lookup_group(t, q, i, out + n);
        }
    }
    kernel_phase_alone(view, turns + n, out + n, count - n);
}

// phase_alone on both tables of a fade, of any counts, mixed as fade_mix
// mixes: a group reads each table at its own positions (one count: the same
// positions and points, worked out once); a group the rule takes for either
// table, and the samples after the last group, are read from the old table
// into f.old first (the signal may share the outlet's memory), then from the
// new one, then mixed.
template <bool one_count, class Index, class Old>
[[gnu::always_inline]] inline AVX2_FN void phase_alone_both(table_view<Index>& view,
                                                            table_view<Old>& old_view,
                                                            const double* turns, double* out,
                                                            int32_t count, const fade_span& f) {
    // Copies kept in registers, as in lanes4_avx2.
    const table_view<Index> t{view.points, view.size_real, view.index, view.cubic};
    const table_view<Old> o{old_view.points, old_view.size_real, old_view.index};
    const auto by_rule = [&](int32_t n, int32_t samples) AVX2_LAMBDA {
        kernel_phase_alone(old_view, turns + n, f.old + n, samples);
        kernel_phase_alone(view, turns + n, out + n, samples);
        fade_mix_span(out, f.old, n, n + samples, f.first, f.step);
    };
    int32_t n = 0;
    if (t.index.points() < register_points_limit && o.index.points() < register_points_limit) {
        const auto size = static_cast<int32_t>(t.index.points());
        const auto old_size = static_cast<int32_t>(o.index.points());
        const __m256d size_d = _mm256_set1_pd(t.size_real);
        const __m256d old_size_d = _mm256_set1_pd(o.size_real);
        const __m256d steps = _mm256_set1_pd(f.step);
        __m256d u = fade_numbers4(f.first);
        for (; n + 4 <= count; n += 4, u = _mm256_add_pd(u, _mm256_set1_pd(4.0))) {
            const __m256d phases = _mm256_loadu_pd(turns + n);
            const __m256d q = _mm256_mul_pd(size_d, phases);
            const __m128i i = _mm256_cvttpd_epi32(q);
            __m256d now, was;
            if constexpr (one_count) {
                if (!all_within_one_wrap(i, size)) [[unlikely]] {
                    by_rule(n, 4);
                    continue;
                }
                const __m256d frac = _mm256_sub_pd(q, _mm256_cvtepi32_pd(i));
                const __m128i j = wrapped_index(t, i);
                now = interpolate(t.points, j, frac);
                was = interpolate(o.points, j, frac);
            } else {
                const __m256d q_old = _mm256_mul_pd(old_size_d, phases);
                const __m128i i_old = _mm256_cvttpd_epi32(q_old);
                if (!all_within_one_wrap(i, size) || !all_within_one_wrap(i_old, old_size))
                    [[unlikely]] {
                    by_rule(n, 4);
                    continue;
                }
                now = lookup_value(t, q, i);
                was = lookup_value(o, q_old, i_old);
            }
            _mm256_storeu_pd(out + n, fade_mixed4(was, now, fade_weights4(u, steps)));
        }
    }
    by_rule(n, count - n);
}

// Any lane converted to INT32_MIN: a position past the 32-bit range, or not
// a number.
[[gnu::always_inline]] inline AVX2_FN bool any_past_32_bits(__m128i i) {
    const __m128i marker = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
    return !_mm_testz_si128(_mm_cmpeq_epi32(i, marker), _mm_cmpeq_epi32(i, i));
}

// The next four positions of a frequency signal from *p, one addition after
// the other as the rule adds them; *p moves past them, *f and *advance hold
// the last lane's, *last its position.
[[gnu::always_inline]] inline AVX2_FN __m256d next_four_positions(const double* freq_in,
                                                                  double sr, double k,
                                                                  double* p, double* f,
                                                                  double* advance,
                                                                  double* last) {
    double q[4];
    for (int lane = 0; lane < 4; ++lane) {
        *f = frequency_reduce(freq_in[lane], sr);
        q[lane] = *p;
        *advance = *f * k;
        *p = *p + *advance;
    }
    *last = q[3];
    return _mm256_set_pd(q[3], q[2], q[1], q[0]);
}

// Whether the count values at freq_in are one value, bit for bit (a signal
// held still, as sig~ gives it): sixteen at a time, so that a moving signal
// is told at once.
[[gnu::always_inline]] inline AVX2_FN bool one_value(const double* freq_in, int32_t count) {
    const __m256i first = _mm256_castpd_si256(_mm256_broadcast_sd(freq_in));
    const auto same_as_first = [first, freq_in](int32_t n) AVX2_LAMBDA {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(freq_in + n));
        return _mm256_cmpeq_epi64(v, first);
    };
    int32_t n = 0;
    for (; n + 16 <= count; n += 16) {
        const __m256i same = _mm256_and_si256(
            _mm256_and_si256(same_as_first(n), same_as_first(n + 4)),
            _mm256_and_si256(same_as_first(n + 8), same_as_first(n + 12)));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(same)) != 0xF) return false;
    }
    const uint64_t first_bits = std::bit_cast<uint64_t>(freq_in[0]);
    for (; n < count; ++n) {
        if (std::bit_cast<uint64_t>(freq_in[n]) != first_bits) return false;
    }
    return true;
}

// The four lookups at the positions at by the rule's own lookup, for a
// group the register cannot take.
[[gnu::noinline, gnu::cold]] AVX2_FN void lookup_lanes(table_view<index_by_mask>& t, __m256d at,
                                                      double* out) {
    alignas(32) double q[4];
    _mm256_store_pd(q, at);
    for (int lane = 0; lane < 4; ++lane) {
        double reduced;
        out[lane] = table_lookup(t, q[lane], &reduced);
    }
}

// Where the frequency-signal loops' samples go: to out as they are ...
struct store_samples {
    [[gnu::always_inline]] AVX2_FN void group(double* out, int32_t n, const double* points,
                                              __m128i j, __m256d frac) {
        _mm256_storeu_pd(out + n, interpolate(points, j, frac));
    }
    // Four lanes at the positions at by the rule's own lookup.
    AVX2_FN void by_rule(table_view<index_by_mask>& t, __m256d at, double* out, int32_t n) {
        lookup_lanes(t, at, out + n);
    }
    // The samples from n on carried on by the rule from p: the next position.
    AVX2_FN double rest(table_view<index_by_mask>& t, double p, double sr, double k,
                        const double* freq_in, double* out, int32_t n, int32_t count,
                        double* last_f) {
        return kernel_freq_signal(t, p, sr, k, freq_in + n, out + n, count - n, last_f);
    }
};

// ... or, during a fade between two tables of the same count played at the
// same positions, read from both and mixed as fade_mix mixes. Where the rule
// reads, the old table's samples go into f.old first (the signal may share
// the outlet's memory), then the new one's into out, and the two are mixed.
// The groups come in order: u holds the next one's fade sample numbers.
struct lockstep_samples {
    table_view<index_by_mask> old;
    const fade_span& f;
    __m256d steps, u;

    AVX2_FN lockstep_samples(table_view<index_by_mask> old_view, const fade_span& span)
        : old(old_view), f(span), steps(_mm256_set1_pd(span.step)),
          u(fade_numbers4(span.first)) {}

    [[gnu::always_inline]] AVX2_FN void group(double* out, int32_t n, const double* points,
                                              __m128i j, __m256d frac) {
        const __m256d now = interpolate(points, j, frac);
        const __m256d was = interpolate(old.points, j, frac);
        _mm256_storeu_pd(out + n, fade_mixed4(was, now, fade_weights4(u, steps)));
        u = _mm256_add_pd(u, _mm256_set1_pd(4.0));
    }
    AVX2_FN void by_rule(table_view<index_by_mask>& t, __m256d at, double* out, int32_t n) {
        lookup_lanes(old, at, f.old + n);
        lookup_lanes(t, at, out + n);
        fade_mix_span(out, f.old, n, n + 4, f.first, f.step);
        u = _mm256_add_pd(u, _mm256_set1_pd(4.0));
    }
    AVX2_FN double rest(table_view<index_by_mask>& t, double p, double sr, double k,
                        const double* freq_in, double* out, int32_t n, int32_t count,
                        double* last_f) {
        kernel_freq_signal(old, p, sr, k, freq_in + n, f.old + n, count - n, last_f);
        const double next =
            kernel_freq_signal(t, p, sr, k, freq_in + n, out + n, count - n, last_f);
        fade_mix_span(out, f.old, n, count, f.first, f.step);
        return next;
    }
};

// Whole groups of the positions from *p, each the one before plus advance
// as the rule adds them, read four in one register through put; *p moves
// past them, *last receives the last group's last position. Each lane adds
// the advance four times a group, so it holds the rule's own sums without
// gathering them from scalars. checked: a group past the 32-bit range (or
// not a number) is read by the rule's own lookup.
template <bool checked, class Samples>
[[gnu::always_inline]] inline AVX2_FN void held_groups(table_view<index_by_mask>& view,
                                                      double* p, double advance, double* out,
                                                      int32_t groups, double* last,
                                                      Samples& put) {
    const table_view<index_by_mask> t{view.points, view.size_real, view.index, view.cubic};  // as in lanes4_avx2
    const __m128i last_i = _mm_set1_epi32(static_cast<int32_t>(t.index.mask));
    const __m256d advances = _mm256_set1_pd(advance);
    const double q1 = *p + advance;
    const double q2 = q1 + advance;
    __m256d at = _mm256_set_pd(q2 + advance, q2, q1, *p);
    __m256d before = at;
#pragma GCC unroll 2
    for (int32_t g = 0; g < groups; ++g) {
        before = at;
        at = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(at, advances), advances),
                                         advances),
                           advances);
        const __m128i i = _mm256_cvttpd_epi32(before);
        if (checked && any_past_32_bits(i)) [[unlikely]] {
            put.by_rule(view, before, out, 4 * g);
            continue;
        }
        const __m256d frac = _mm256_sub_pd(before, _mm256_cvtepi32_pd(i));
        put.group(out, 4 * g, t.points, _mm_and_si128(i, last_i), frac);
    }
    if (groups > 0) {
        *last = _mm256_cvtsd_f64(_mm256_permute4x64_pd(before, 3));
        *p = _mm256_cvtsd_f64(at);
    }
}

// kernel_freq_signal for a frequency signal that holds one value: f and its
// advance are worked out once, and the positions are the rule's sums, one
// addition a sample, four lookups in one register. Positions that start and
// stay well within 32 bits (the sums drift from p + n advance by far less
// than 1) need no check a group.
template <class Samples>
[[gnu::always_inline]] inline AVX2_FN double freq_steady(table_view<index_by_mask>& t, double p,
                                                        double sr, double k,
                                                        const double* freq_in, double* out,
                                                        int32_t count, double* last_f,
                                                        Samples& put) {
    const double f = frequency_reduce(freq_in[0], sr);
    const double advance = f * k;
    double last = p;  // the last group's last position
    const int32_t groups = count / 4;
    if (std::fabs(p) + static_cast<double>(count) * std::fabs(advance) < 2147483000.0) {
        held_groups<false>(t, &p, advance, out, groups, &last, put);
    } else {
        held_groups<true>(t, &p, advance, out, groups, &last, put);
    }
    // The samples past the last whole group carry on from p by the rule.
    const int32_t n = 4 * groups;
    if (n < count) return put.rest(t, p, sr, k, freq_in, out, n, count, last_f);
    *last_f = f;
    double reduced;
    table_lookup(t, last, &reduced);
    return reduced + advance;
}

// kernel_freq_signal with four lookups in one register, on tables below
// register_points_limit points.
template <class Samples = store_samples>
[[gnu::always_inline]] inline AVX2_FN double freq_signal(table_view<index_by_mask>& t, double p,
                                                         double sr, double k,
                                                         const double* freq_in, double* out,
                                                         int32_t count, double* last_f,
                                                         Samples put = {}) {
    const __m128i last_i = _mm_set1_epi32(static_cast<int32_t>(t.index.mask));
    double f = 0.0;
    double advance = 0.0;
    double last = p;  // the last group's last position
    int32_t n = 0;
    if (t.index.points() < register_points_limit) {
        if (one_value(freq_in, count)) {
            return freq_steady(t, p, sr, k, freq_in, out, count, last_f, put);
        }
        for (; n + 4 <= count; n += 4) {
            const __m256d at = next_four_positions(freq_in + n, sr, k, &p, &f, &advance, &last);
            const __m128i i = _mm256_cvttpd_epi32(at);
            if (any_past_32_bits(i)) [[unlikely]] {
                put.by_rule(t, at, out, n);
                continue;
            }
            const __m256d frac = _mm256_sub_pd(at, _mm256_cvtepi32_pd(i));
            put.group(out, n, t.points, _mm_and_si128(i, last_i), frac);
        }
    }
    // The samples past the last whole group carry on from p by the rule.
    if (n < count) return put.rest(t, p, sr, k, freq_in, out, n, count, last_f);
    *last_f = f;
    double reduced;
    table_lookup(t, last, &reduced);
    return reduced + advance;
}

// The lanes built in the register: stored one by one and loaded as a whole
// they would wait for the stores to retire.
template <bool cubic = false, class Index>
[[gnu::always_inline]] inline AVX2_FN double unrolled_from(table_view<Index>& t, double p0,
                                                           double inc, double* out,
                                                           int32_t groups) {
    const double p1 = p0 + inc;
    const double p2 = p1 + inc;
    const double p3 = p2 + inc;
    return _mm256_cvtsd_f64(
        lanes4_avx2<cubic>(t, _mm256_set_pd(p3, p2, p1, p0), inc * 4.0, out, groups));
}

// The 4-point form at positions that the modes reduce one by one (a
// frequency signal's, a phase signal's alone) ------------------------------

// The positions q reduced as position_reduce does: q itself where its index
// is a point already, j + frac otherwise. False where an index lies further
// out than the register reduction takes (past the 32-bit range, or not a
// number; for a size other than a power of two, more than one wrap away).
template <class Index>
[[gnu::always_inline]] inline AVX2_FN bool reduce_group(const table_view<Index>& t, __m256d q,
                                                        __m256d* r) {
    const __m128i i = _mm256_cvttpd_epi32(q);
    if constexpr (std::is_same_v<Index, index_by_mask>) {
        if (any_past_32_bits(i)) [[unlikely]] return false;
    } else {
        if (!all_within_one_wrap(i, static_cast<int32_t>(t.index.points()))) [[unlikely]] {
            return false;
        }
    }
    const __m128i j = wrapped_index(t, i);
    // The index is a point already where q lies in (-1, size).
    const __m256d kept = _mm256_and_pd(_mm256_cmp_pd(q, _mm256_set1_pd(-1.0), _CMP_GT_OQ),
                                       _mm256_cmp_pd(q, _mm256_set1_pd(t.size_real), _CMP_LT_OQ));
    const __m256d moved =
        _mm256_add_pd(_mm256_cvtepi32_pd(j), _mm256_sub_pd(q, _mm256_cvtepi32_pd(i)));
    *r = _mm256_blendv_pd(moved, q, kept);
    return true;
}

// A group reduce_group does not take, by the rule lane by lane; its reduced
// positions returned. Out of line, as plain_group.
template <class Index>
[[gnu::noinline, gnu::cold]] AVX2_FN __m256d cubic_plain_group(const table_view<Index>& t,
                                                               __m256d q, double* out) {
    alignas(32) double r[4];
    _mm256_store_pd(r, q);
    for (int k = 0; k < 4; ++k) {
        r[k] = position_reduce(t, r[k], position_truncate(r[k]));
        out[k] = table_cubic_read(t, r[k]);
    }
    return _mm256_load_pd(r);
}

// The frequency 0 lookups of count samples by the rule, one by one.
template <class Index>
[[gnu::noinline]] AVX2_FN void phase_alone_cubic_plain(const table_view<Index>& t,
                                                       const double* turns, double* out,
                                                       int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        double ph;
        int64_t i;
        const double q = phase_position(t.size_real, turns + n, -0.0, &ph, &i);
        out[n] = table_cubic_read(t, position_reduce(t, q, i));
    }
}

// The 4-point form at positions q and *r the reduced positions; false
// (nothing written) where reduce_group does not take them.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN bool cubic_reduced(const table_view<Index>& t, __m256d q,
                                                         double* out, __m256d* r) {
    if (!reduce_group(t, q, r)) [[unlikely]] return false;
    _mm256_storeu_pd(out, cubic_group(t, *r));
    return true;
}

// The same out of line, for positions that lie away from the table's ends
// but rarely.
template <class Index>
[[gnu::noinline]] AVX2_FN bool cubic_reduced_apart(const table_view<Index>& t, __m256d q,
                                                   double* out) {
    __m256d r;
    return cubic_reduced(t, q, out, &r);
}

// The table at a phase signal alone in the 4-point form, four samples a group.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN void phase_alone_cubic(const table_view<Index>& view,
                                                             const double* turns, double* out,
                                                             int32_t count) {
    const table_view<Index> t{view.points, view.size_real, view.index, view.cubic};  // as in lanes4_avx2
    int32_t n = 0;
    if (t.index.points() < register_points_limit) {
        const __m256d size_d = _mm256_set1_pd(t.size_real);
        // The rule's -0 changes no sum, so the product is the position; away
        // from the table's ends that is j + frac itself. The next group's
        // positions and integer parts are worked out before this group's
        // read, so that its loads find their addresses ready.
        __m256d q = count >= 4 ? _mm256_mul_pd(size_d, _mm256_loadu_pd(turns)) : size_d;
        __m128i i = _mm256_cvttpd_epi32(q);
        for (; n + 4 <= count; n += 4) {
            const __m256d q_here = q;
            const __m128i i_here = i;
            if (n + 8 <= count) {
                q = _mm256_mul_pd(size_d, _mm256_loadu_pd(turns + n + 4));
                i = _mm256_cvttpd_epi32(q);
            }
            if (all_away_from_the_ends(t, q_here)) [[likely]] {
                _mm256_storeu_pd(out + n, cubic_away(t, q_here, i_here));
            } else if (!cubic_reduced_apart(t, q_here, out + n)) [[unlikely]] {
                phase_alone_cubic_plain(view, turns + n, out + n, 4);
            }
        }
    }
    if (n < count) phase_alone_cubic_plain(view, turns + n, out + n, count - n);
}

// The band-limited copies at a phase signal alone ------------------------

// The frequency 0 lookups of count samples from the copies by the rule, one
// by one.
template <bool cubic, class Index>
[[gnu::noinline]] AVX2_FN void phase_alone_copies_plain(const table_view<Index>& t,
                                                        const copies_pick& c,
                                                        const double* turns, double* out,
                                                        int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        double ph;
        int64_t i;
        const double q = phase_position(t.size_real, turns + n, -0.0, &ph, &i);
        out[n] = copies_read_at<cubic>(*c.first, c.second, c.weight, position_reduce(t, q, i));
    }
}

// Every lane of q in (-1, size): its index is a point already, so the modes
// read q itself.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN bool all_kept(const table_view<Index>& t, __m256d q) {
    const __m256d kept = _mm256_and_pd(_mm256_cmp_pd(q, _mm256_set1_pd(-1.0), _CMP_GT_OQ),
                                       _mm256_cmp_pd(q, _mm256_set1_pd(t.size_real), _CMP_LT_OQ));
    return _mm256_movemask_pd(kept) == 0xF;
}

// A group the register reduction does not take, from the copies by the
// rule lane by lane; its reduced positions returned. Out of line, as
// plain_group.
template <bool cubic, class Index>
[[gnu::noinline, gnu::cold]] AVX2_FN __m256d copies_plain_group_reduced(
    const table_view<Index>& t, const copies_pick& c, __m256d q, double* out) {
    alignas(32) double r[4];
    _mm256_store_pd(r, q);
    for (int k = 0; k < 4; ++k) {
        r[k] = position_reduce(t, r[k], position_truncate(r[k]));
        out[k] = copies_read_at<cubic>(*c.first, c.second, c.weight, r[k]);
    }
    return _mm256_load_pd(r);
}

// The copies of c at a phase signal alone, four samples a group: the phases
// in table positions, reduced and read in the register. mixed: c has a
// second level.
template <bool cubic, bool mixed, class Index>
[[gnu::always_inline]] inline AVX2_FN void phase_alone_copies(const table_view<Index>& view,
                                                              const copies_pick& c,
                                                              const double* turns, double* out,
                                                              int32_t count) {
    const table_view<Index> t{view.points, view.size_real, view.index, view.cubic};  // as in lanes4_avx2
    // The levels kept in registers too: the stores to out may alias them.
    const bandlimit_level a = *c.first;
    const bandlimit_level b = mixed ? *c.second : a;
    int32_t n = 0;
    if (t.index.points() < register_points_limit) {
        const __m256d size_d = _mm256_set1_pd(t.size_real);
        const __m256d w = _mm256_set1_pd(c.weight);
        for (; n + 4 <= count; n += 4) {
            // The rule's -0 changes no sum, so the product is the position;
            // within the table, the position read.
            __m256d r = _mm256_mul_pd(size_d, _mm256_loadu_pd(turns + n));
            if (!all_kept(t, r) && !reduce_group(t, r, &r)) [[unlikely]] {
                phase_alone_copies_plain<cubic>(view, c, turns + n, out + n, 4);
                continue;
            }
            _mm256_storeu_pd(out + n, copies_read_x4<cubic>(a, mixed ? &b : nullptr, w, r));
        }
    }
    if (n < count) phase_alone_copies_plain<cubic>(view, c, turns + n, out + n, count - n);
}

// The same for either form, one copy or two.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN void phase_alone_copies_of(const table_view<Index>& t,
                                                                 const copies_pick& c,
                                                                 bool cubic, const double* turns,
                                                                 double* out, int32_t count) {
    const bool mixed = c.second != nullptr;
    if (cubic && mixed) return phase_alone_copies<true, true>(t, c, turns, out, count);
    if (cubic) return phase_alone_copies<true, false>(t, c, turns, out, count);
    if (mixed) return phase_alone_copies<false, true>(t, c, turns, out, count);
    phase_alone_copies<false, false>(t, c, turns, out, count);
}

// The modes' four lanes without signals read from the copies of c, four
// samples a group: lane l starts at first plus l steps of inc added one by
// one, each group reduced in the register, read there, and moved on by
// four steps from its reduced positions. The lanes after groups groups
// returned (lane 0 first).
template <bool cubic, bool mixed, class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d lanes_copies(const table_view<Index>& view,
                                                           const copies_pick& c, double first,
                                                           double inc, double* out,
                                                           int32_t groups) {
    const table_view<Index> t{view.points, view.size_real, view.index, view.cubic};  // as in lanes4_avx2
    const bandlimit_level a = *c.first;
    const bandlimit_level b = mixed ? *c.second : a;
    const __m256d w = _mm256_set1_pd(c.weight);
    const __m256d steps = _mm256_set1_pd(inc * 4.0);
    const double p1 = first + inc;
    const double p2 = p1 + inc;
    __m256d p = _mm256_set_pd(p2 + inc, p2, p1, first);
    for (int32_t g = 0; g < groups; ++g) {
        __m256d r = p;
        if (!all_kept(t, p) && !reduce_group(t, p, &r)) [[unlikely]] {
            r = copies_plain_group_reduced<cubic>(view, c, p, out + 4 * g);
        } else {
            _mm256_storeu_pd(out + 4 * g, copies_read_x4<cubic>(a, mixed ? &b : nullptr, w, r));
        }
        p = _mm256_add_pd(r, steps);
    }
    return p;
}

// The same for either form, one copy or two; lane 0 after the groups.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN double lanes_copies_of(const table_view<Index>& t,
                                                             const copies_pick& c, bool cubic,
                                                             double first, double inc,
                                                             double* out, int32_t groups) {
    const bool mixed = c.second != nullptr;
    __m256d p;
    if (cubic && mixed) {
        p = lanes_copies<true, true>(t, c, first, inc, out, groups);
    } else if (cubic) {
        p = lanes_copies<true, false>(t, c, first, inc, out, groups);
    } else if (mixed) {
        p = lanes_copies<false, true>(t, c, first, inc, out, groups);
    } else {
        p = lanes_copies<false, false>(t, c, first, inc, out, groups);
    }
    return _mm256_cvtsd_f64(p);
}

// A group's four advances a (the signal reduced modulo the rate sr, times
// k), and what the rule adds to its first position: sums holds -0, a0,
// a0 + a1 and (a0 + a1) + a2 (adding -0 changes nothing), whole holds
// ((a0 + a1) + a2) + a3 in every lane.
struct group_advances {
    __m256d a, sums, whole;
};

[[gnu::always_inline]] inline AVX2_FN __m256d sums_of(__m256d b0, __m256d b1, __m256d b2,
                                                     __m256d* s2) {
    const __m256d s1 = _mm256_add_pd(b0, b1);
    *s2 = _mm256_add_pd(s1, b2);
    const __m256d none = _mm256_set1_pd(-0.0);
    return _mm256_blend_pd(_mm256_blend_pd(_mm256_blend_pd(none, b0, 0x2), s1, 0x4), *s2, 0x8);
}

// A group with a frequency at or past the rate, which fmod reduces.
[[gnu::noinline, gnu::cold]] AVX2_FN group_advances advances_reduced(const double* freq_in,
                                                                    double sr, double k) {
    double a[4];
    for (int l = 0; l < 4; ++l) a[l] = frequency_reduce(freq_in[l], sr) * k;
    __m256d s2;
    const __m256d sums = sums_of(_mm256_set1_pd(a[0]), _mm256_set1_pd(a[1]),
                                 _mm256_set1_pd(a[2]), &s2);
    return {_mm256_set_pd(a[3], a[2], a[1], a[0]), sums,
            _mm256_add_pd(s2, _mm256_set1_pd(a[3]))};
}

// Each sample's advance in every lane straight from its own load (f k is
// the same product in any lane), so that no sum waits on a shuffle across
// the register.
[[gnu::always_inline]] inline AVX2_FN group_advances advances_of(const double* freq_in, double sr,
                                                                double k) {
    const __m256d f = _mm256_loadu_pd(freq_in);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), f);
    const __m256d below = _mm256_cmp_pd(magnitude, _mm256_set1_pd(sr), _CMP_LT_OQ);
    if (_mm256_movemask_pd(below) != 0xF) [[unlikely]] return advances_reduced(freq_in, sr, k);
    const __m256d kk = _mm256_set1_pd(k);
    const auto advance = [&](int l) AVX2_LAMBDA {
        return _mm256_mul_pd(_mm256_broadcast_sd(freq_in + l), kk);
    };
    __m256d s2;
    const __m256d sums = sums_of(advance(0), advance(1), advance(2), &s2);
    return {_mm256_mul_pd(f, kk), sums, _mm256_add_pd(s2, advance(3))};
}

// The 4-point form at the unreduced positions q of a power-of-two table,
// every lane at 1 or more with its point j (the index masked) away from the
// table's ends: j + frac then truncates to j itself with the position's own
// fraction, so the reduced position is never formed. False (nothing
// written) otherwise, and for other sizes.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN bool cubic_unreduced(const table_view<Index>& t, __m256d q,
                                                           double* out) {
    if constexpr (std::is_same_v<Index, index_by_mask>) {
        const __m128i i = _mm256_cvttpd_epi32(q);
        const __m128i last = _mm_set1_epi32(static_cast<int32_t>(t.index.mask));
        const __m128i j = _mm_and_si128(i, last);
        const __m128i zero = _mm_setzero_si128();
        const __m128i away = _mm_and_si128(
            _mm_and_si128(_mm_cmpgt_epi32(i, zero), _mm_cmpgt_epi32(j, zero)),
            _mm_cmpgt_epi32(last, j));
        if (_mm_movemask_ps(_mm_castsi128_ps(away)) != 0xF) return false;
        _mm256_storeu_pd(out, cubic_away_at(t, j, _mm256_sub_pd(q, _mm256_cvtepi32_pd(i))));
        return true;
    } else {
        return false;
    }
}

// The modes' groups of a frequency signal: four positions a group from the
// unreduced p, p + a0, p + (a0 + a1), p + ((a0 + a1) + a2), then p moves on
// by (((a0 + a1) + a2) + a3), the advances of sample n on as advances(n)
// gives them; reads.group reads each group. *last receives the last group's
// positions, *a its advances.
template <class Reads, class Advances>
[[gnu::always_inline]] inline AVX2_FN __m256d signal_groups(const Reads& reads, __m256d p,
                                                           double* out, int32_t grouped,
                                                           Advances advances, __m256d* last,
                                                           __m256d* a) {
    for (int32_t n = 0; n < grouped; n += 4) {
        const group_advances g = advances(n);
        *a = g.a;
        const __m256d at = _mm256_add_pd(p, g.sums);
        *last = at;
        p = _mm256_add_pd(p, g.whole);
        reads.group(at, out + n);
    }
    return p;
}

// The 4-point form of the table at a group's unreduced positions, and at
// one reduced position.
template <class Index>
struct cubic_reads {
    const table_view<Index>& view;  // for the rare paths
    table_view<Index> t;

    [[gnu::always_inline]] AVX2_FN void group(__m256d at, double* out) const {
        if (cubic_unreduced(t, at, out)) [[likely]] return;
        __m256d r;
        if (!cubic_reduced(t, at, out, &r)) [[unlikely]] cubic_plain_group(view, at, out);
    }
    double sample(double r) const { return table_cubic_read(t, r); }
};

// The copies of a pick at a group's unreduced positions, reduced in the
// register, and at one reduced position. mixed: the pick has a second level.
template <bool cubic, bool mixed, class Index>
struct copies_reads {
    const table_view<Index>& view;  // for the rare paths
    const copies_pick& pick;
    table_view<Index> t;
    // The levels kept here too: the stores to out may alias the pick's.
    bandlimit_level a, b;
    __m256d w;

    [[gnu::always_inline]] AVX2_FN void group(__m256d at, double* out) const {
        __m256d r = at;
        if (!all_kept(t, at) && !reduce_group(t, at, &r)) [[unlikely]] {
            copies_plain_group_reduced<cubic>(view, pick, at, out);
            return;
        }
        _mm256_storeu_pd(out, copies_read_x4<cubic>(a, mixed ? &b : nullptr, w, r));
    }
    double sample(double r) const {
        return copies_read_at<cubic>(a, mixed ? &b : nullptr, pick.weight, r);
    }
};

// The modes' loop of a frequency signal (count at least 1): whole groups as
// signal_groups reads them, their advances worked out once for a signal
// that holds one value, then the samples past the last group one by one
// through reads.sample. Returns the last sample's reduced position plus its
// advance.
template <class Index, class Reads>
[[gnu::always_inline]] inline AVX2_FN double freq_signal_modes(const table_view<Index>& t,
                                                               const Reads& reads, double q,
                                                               double sr, double k,
                                                               const double* freq_in,
                                                               double* out, int32_t count) {
    const int32_t grouped = t.index.points() < register_points_limit ? count / 4 * 4 : 0;
    double r_last = 0.0;
    double advance = 0.0;
    if (grouped > 0) {
        __m256d p = _mm256_set1_pd(q);
        __m256d last = p;
        __m256d a = p;
        if (one_value(freq_in, count)) {
            // Copied into the lambda, so that the stores to out cannot reach it.
            const group_advances held = advances_of(freq_in, sr, k);
            p = signal_groups(reads, p, out, grouped,
                              [held](int32_t) AVX2_LAMBDA { return held; }, &last, &a);
        } else {
            p = signal_groups(
                reads, p, out, grouped,
                [&](int32_t n) AVX2_LAMBDA { return advances_of(freq_in + n, sr, k); }, &last,
                &a);
        }
        q = _mm256_cvtsd_f64(p);
        const double last_q = _mm256_cvtsd_f64(_mm256_permute4x64_pd(last, 0xFF));
        r_last = position_reduce(t, last_q, position_truncate(last_q));
        advance = _mm256_cvtsd_f64(_mm256_permute4x64_pd(a, 0xFF));
    }
    for (int32_t n = grouped; n < count; ++n) {
        advance = frequency_reduce(freq_in[n], sr) * k;
        r_last = position_reduce(t, q, position_truncate(q));
        out[n] = reads.sample(r_last);
        q = q + advance;
    }
    return r_last + advance;
}

// The same in the 4-point form of the table.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN double freq_signal_cubic(const table_view<Index>& view,
                                                               double q, double sr, double k,
                                                               const double* freq_in,
                                                               double* out, int32_t count) {
    const cubic_reads<Index> reads{view, {view.points, view.size_real, view.index, view.cubic}};
    return freq_signal_modes(reads.t, reads, q, sr, k, freq_in, out, count);
}

// The same from the copies of c.
template <bool cubic, bool mixed, class Index>
[[gnu::always_inline]] inline AVX2_FN double freq_signal_copies(const table_view<Index>& view,
                                                                const copies_pick& c, double q,
                                                                double sr, double k,
                                                                const double* freq_in,
                                                                double* out, int32_t count) {
    const copies_reads<cubic, mixed, Index> reads{
        view, c, {view.points, view.size_real, view.index, view.cubic}, *c.first,
        mixed ? *c.second : *c.first, _mm256_set1_pd(c.weight)};
    return freq_signal_modes(reads.t, reads, q, sr, k, freq_in, out, count);
}

// The same for either form, one copy or two.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN double freq_signal_copies_of(
    const table_view<Index>& t, const copies_pick& c, bool cubic, double q, double sr, double k,
    const double* freq_in, double* out, int32_t count) {
    const bool mixed = c.second != nullptr;
    if (cubic && mixed) return freq_signal_copies<true, true>(t, c, q, sr, k, freq_in, out, count);
    if (cubic) return freq_signal_copies<true, false>(t, c, q, sr, k, freq_in, out, count);
    if (mixed) return freq_signal_copies<false, true>(t, c, q, sr, k, freq_in, out, count);
    return freq_signal_copies<false, false>(t, c, q, sr, k, freq_in, out, count);
}

#undef AVX2_FN

}  // namespace

// The entry points take the path's instructions, so that the loops are
// inlined into them.
#define AVX2_ENTRY __attribute__((target("avx2")))

#else

namespace {

// Never chosen where the processor is not x86-64.
template <bool cubic = false, class Index>
double unrolled_from(table_view<Index>& t, double p0, double inc, double* out, int32_t groups) {
    return kernel_unrolled4_portable(t, p0, inc, out, groups);
}

double freq_signal(table_view<index_by_mask>& t, double p, double sr, double k,
                   const double* freq_in, double* out, int32_t count, double* last_f) {
    return kernel_freq_signal(t, p, sr, k, freq_in, out, count, last_f);
}

template <class Index>
void phase_alone(table_view<Index>& t, const double* turns, double* out, int32_t count) {
    kernel_phase_alone(t, turns, out, count);
}

// Never chosen either.
template <class Index>
void phase_alone_cubic(const table_view<Index>&, const double*, double*, int32_t) {}
template <class Index>
double freq_signal_cubic(const table_view<Index>&, double q, double, double, const double*,
                         double*, int32_t) {
    return q;
}
template <class Index>
void phase_alone_copies_of(const table_view<Index>&, const copies_pick&, bool, const double*,
                           double*, int32_t) {}
template <class Index>
double lanes_copies_of(const table_view<Index>&, const copies_pick&, bool, double first, double,
                       double*, int32_t) {
    return first;
}
template <class Index>
double freq_signal_copies_of(const table_view<Index>&, const copies_pick&, bool, double q,
                             double, double, const double*, double*, int32_t) {
    return q;
}

}  // namespace

#define AVX2_ENTRY
#define AVX2_LAMBDA

#endif

#if defined(__x86_64__) && defined(__GNUC__)

// play_unrolled4_avx2 for x and voice, a fade's old table, at once: both
// positions, increments and phase offsets the same, a whole number of
// groups, and tables of the same count (old's points in the view of t).
AVX2_ENTRY bool play_unrolled4_lockstep_avx2(oscillator* x, oscillator* voice,
                                             const table_points* t, const double* old_points,
                                             double* out, int32_t count, const fade_span& f) {
    const double inc = shared_load(x->increment);
    const double off = shared_load(x->phase_offset);
    const double p0 = wrap_at_entry(off + shared_load(x->position), t->size_real);
    // As unrolled_from and lanes4_avx2 start.
    const double p1 = p0 + inc;
    const double p2 = p1 + inc;
    const double p3 = p2 + inc;
    const __m256d p = _mm256_set_pd(p3, p2, p1, p0);
    const double step = inc * 4.0;
    const auto lanes = [&](auto view) AVX2_LAMBDA -> bool {
        const decltype(view) v{view.points, view.size_real, view.index, view.cubic};
        double bound;
        if (!lanes_from_the_first(v, p, step, &bound)) return false;
        const __m256d end = lanes_wrapped_by_bound<false>(v, p, step, bound, out, 0, count / 4,
                                                          lockstep_groups(old_points, f));
        const double at = position_sanitize(_mm256_cvtsd_f64(end) - off);
        shared_store(x->position, at);
        shared_store(voice->position, at);
        return true;
    };
    return with_table_view(t, lanes);
}

AVX2_ENTRY double kernel_freq_signal_lockstep_avx2(table_view<index_by_mask>& t,
                                                   const double* old_points, double p,
                                                   double sr, double k, const double* freq_in,
                                                   double* out, int32_t count, double* last_f,
                                                   const fade_span& f) {
    const table_view<index_by_mask> old{old_points, t.size_real, t.index};
    return freq_signal(t, p, sr, k, freq_in, out, count, last_f, lockstep_samples(old, f));
}

namespace {

// Tables of one count share their positions; any other pair is read each
// at its own.
inline bool same_count(const index_by_mask& a, const index_by_mask& b) { return a.mask == b.mask; }
inline bool same_count(const index_by_size& a, const index_by_size& b) { return a.size == b.size; }
inline bool same_count(const index_by_mask&, const index_by_size&) { return false; }
inline bool same_count(const index_by_size&, const index_by_mask&) { return false; }

}  // namespace

template <class New, class Old>
AVX2_ENTRY void kernel_phase_alone_both_avx2(table_view<New>& t, table_view<Old>& old,
                                             const double* turns, double* out, int32_t count,
                                             const fade_span& f) {
    if (same_count(t.index, old.index)) {
        phase_alone_both<true>(t, old, turns, out, count, f);
    } else {
        phase_alone_both<false>(t, old, turns, out, count, f);
    }
}

#else

// Never chosen where the processor is not x86-64.
bool play_unrolled4_lockstep_avx2(oscillator*, oscillator*, const table_points*, const double*,
                                  double*, int32_t, const fade_span&) {
    return false;
}

double kernel_freq_signal_lockstep_avx2(table_view<index_by_mask>&, const double*, double p,
                                        double, double, const double*, double*, int32_t,
                                        double*, const fade_span&) {
    return p;
}

template <class New, class Old>
void kernel_phase_alone_both_avx2(table_view<New>&, table_view<Old>&, const double*, double*,
                                  int32_t, const fade_span&) {}

#endif

// The four pairs of indexings the routines hand over.
template AVX2_ENTRY void kernel_phase_alone_both_avx2(table_view<index_by_mask>&,
                                                      table_view<index_by_mask>&, const double*,
                                                      double*, int32_t, const fade_span&);
template AVX2_ENTRY void kernel_phase_alone_both_avx2(table_view<index_by_mask>&,
                                                      table_view<index_by_size>&, const double*,
                                                      double*, int32_t, const fade_span&);
template AVX2_ENTRY void kernel_phase_alone_both_avx2(table_view<index_by_size>&,
                                                      table_view<index_by_mask>&, const double*,
                                                      double*, int32_t, const fade_span&);
template AVX2_ENTRY void kernel_phase_alone_both_avx2(table_view<index_by_size>&,
                                                      table_view<index_by_size>&, const double*,
                                                      double*, int32_t, const fade_span&);

// The whole loop in one function of the path: its start, the lanes and its
// exit need no frame between them.
AVX2_ENTRY void play_unrolled4_avx2(oscillator* x, const table_points* t, double* out,
                                    int32_t count) {
    play_points_plain(x, t, out, count, [](auto view, auto... rest) AVX2_LAMBDA {
        return unrolled4_loop(view, rest...,
                              [](auto& v, double p0, double inc, double* out,
                                 int32_t groups) AVX2_LAMBDA {
                                  return unrolled_from(v, p0, inc, out, groups);
                              });
    });
}

// The same for the frequency-signal routine on a power-of-two table.
AVX2_ENTRY void play_freq_signal_avx2(oscillator* x, const table_points* t, const double* freq_in,
                                      double* out, int32_t count) {
    play_freq_signal_on(x, table_view<index_by_mask>{t->points, t->size_real, {t->mask}}, freq_in,
                        out, count, [](auto v, auto... rest) AVX2_LAMBDA {
                            return freq_signal(v, rest...);
                        });
}

AVX2_ENTRY double kernel_unrolled4_cubic_avx2(table_view<index_by_mask>& t, double p0,
                                              double inc, double* out, int32_t groups) {
    return unrolled_from<true>(t, p0, inc, out, groups);
}

AVX2_ENTRY double kernel_unrolled4_cubic_avx2(table_view<index_by_size>& t, double p0,
                                              double inc, double* out, int32_t groups) {
    return unrolled_from<true>(t, p0, inc, out, groups);
}

AVX2_ENTRY double kernel_freq_signal_cubic_avx2(const table_view<index_by_mask>& t, double p,
                                                double sr, double k, const double* freq_in,
                                                double* out, int32_t count) {
    return freq_signal_cubic(t, p, sr, k, freq_in, out, count);
}

AVX2_ENTRY double kernel_freq_signal_cubic_avx2(const table_view<index_by_size>& t, double p,
                                                double sr, double k, const double* freq_in,
                                                double* out, int32_t count) {
    return freq_signal_cubic(t, p, sr, k, freq_in, out, count);
}

AVX2_ENTRY double kernel_unrolled4_copies_avx2(const table_view<index_by_mask>& t,
                                               const copies_pick& c, bool cubic, double first,
                                               double inc, double* out, int32_t groups) {
    return lanes_copies_of(t, c, cubic, first, inc, out, groups);
}

AVX2_ENTRY double kernel_unrolled4_copies_avx2(const table_view<index_by_size>& t,
                                               const copies_pick& c, bool cubic, double first,
                                               double inc, double* out, int32_t groups) {
    return lanes_copies_of(t, c, cubic, first, inc, out, groups);
}

AVX2_ENTRY double kernel_freq_signal_copies_avx2(const table_view<index_by_mask>& t,
                                                 const copies_pick& c, bool cubic, double p,
                                                 double sr, double k, const double* freq_in,
                                                 double* out, int32_t count) {
    return freq_signal_copies_of(t, c, cubic, p, sr, k, freq_in, out, count);
}

AVX2_ENTRY double kernel_freq_signal_copies_avx2(const table_view<index_by_size>& t,
                                                 const copies_pick& c, bool cubic, double p,
                                                 double sr, double k, const double* freq_in,
                                                 double* out, int32_t count) {
    return freq_signal_copies_of(t, c, cubic, p, sr, k, freq_in, out, count);
}

AVX2_ENTRY void kernel_phase_alone_cubic_avx2(const table_view<index_by_mask>& t,
                                              const double* turns, double* out, int32_t count) {
    phase_alone_cubic(t, turns, out, count);
}

AVX2_ENTRY void kernel_phase_alone_cubic_avx2(const table_view<index_by_size>& t,
                                              const double* turns, double* out, int32_t count) {
    phase_alone_cubic(t, turns, out, count);
}

AVX2_ENTRY void kernel_phase_alone_copies_avx2(const table_view<index_by_mask>& t,
                                               const copies_pick& c, bool cubic,
                                               const double* turns, double* out,
                                               int32_t count) {
    phase_alone_copies_of(t, c, cubic, turns, out, count);
}

AVX2_ENTRY void kernel_phase_alone_copies_avx2(const table_view<index_by_size>& t,
                                               const copies_pick& c, bool cubic,
                                               const double* turns, double* out,
                                               int32_t count) {
    phase_alone_copies_of(t, c, cubic, turns, out, count);
}

AVX2_ENTRY void kernel_phase_alone_avx2(table_view<index_by_mask>& t, const double* turns,
                                      double* out, int32_t count) {
    phase_alone(t, turns, out, count);
}

AVX2_ENTRY void kernel_phase_alone_avx2(table_view<index_by_size>& t, const double* turns,
                                      double* out, int32_t count) {
    phase_alone(t, turns, out, count);
}

#undef AVX2_ENTRY
#undef AVX2_LAMBDA

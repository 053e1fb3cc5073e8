// DSP layer: the loops in 256-bit registers: the unrolled routine's four lanes
// in one (that loop whole, with its start and exit, as one function of the
// path), the frequency-signal routine's lookups four at a time. Built for any x86-64
// processor: only the functions here use AVX2, and the routines call them only
// where the processor has it (kernel_path_available).
#include "dsp/kernels.h"

#include "dsp/perform.h"
#include "dsp/routine_entry.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace {

// Lambdas do not take on the target of the function they are in.
#define AVX2_LAMBDA __attribute__((target("avx2")))
#define AVX2_FN __attribute__((target("avx2")))

// frac * slope + value at the points j of the four lanes.
AVX2_FN inline __m256d interpolate(const double* points, __m128i j,
                                                          __m256d frac) {
    // Byte offsets of the pairs, two to a 64-bit word.
    const __m128i offsets = _mm_slli_epi32(j, 4);
    const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
    const auto high = static_cast<uint64_t>(_mm_extract_epi64(offsets, 1));
    const char* base = reinterpret_cast<const char*>(points);
    const __m128d a0 = _mm_loadu_pd(reinterpret_cast<const double*>(base + static_cast<uint32_t>(low)));
    const __m128d a1 = _mm_loadu_pd(reinterpret_cast<const double*>(base + (low >> 32)));
    const __m128d a2 = _mm_loadu_pd(reinterpret_cast<const double*>(base + static_cast<uint32_t>(high)));
    const __m128d a3 = _mm_loadu_pd(reinterpret_cast<const double*>(base + (high >> 32)));
    const __m256d x = _mm256_set_m128d(a2, a0);  // v0 s0 v2 s2
    const __m256d y = _mm256_set_m128d(a3, a1);  // v1 s1 v3 s3
    const __m256d value = _mm256_unpacklo_pd(x, y);
    const __m256d slope = _mm256_unpackhi_pd(x, y);
    return _mm256_add_pd(_mm256_mul_pd(frac, slope), value);
}

// One group of the plain rule, lane by lane, for the lanes the fast form
// cannot take. Out of line: its array would make every loop's function
// realign the stack.
template <class Index>
[[gnu::noinline, gnu::cold]] AVX2_FN __m256d plain_group(
    table_view<Index>& t, __m256d p, double step, double* out) {
    alignas(32) double q[4];
    _mm256_store_pd(q, p);
    for (int k = 0; k < 4; ++k) {
        double reduced;
        out[k] = table_lookup(t, q[k], &reduced);
        q[k] = reduced + step;
    }
    return _mm256_load_pd(q);
}

// The portable loop for tables too large for 32-bit indexes; out of line
// like plain_group.
template <class Index>
[[gnu::noinline, gnu::cold]] AVX2_FN __m256d lanes_portable(
    table_view<Index>& t, __m256d p, double step, double* out, int32_t groups) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, p);
    kernel_lanes4_portable(t, lanes, step, out, groups);
    return _mm256_load_pd(lanes);
}

// The points of indexes i within a table of the range: one size off where
// the index is a table out (for a power-of-two size that is the AND with the
// mask).
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m128i point_of(const table_view<Index>& t, __m128i i) {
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

// j + frac less the position, from the position alone, as reduced_near does:
// one size off, or +0, which also turns -0 into the +0 of j + frac.
[[gnu::always_inline]] inline AVX2_FN __m256d offset_of(__m256d q, double size_real) {
    const __m256d size_d = _mm256_set1_pd(size_real);
    const __m256d over = _mm256_cmp_pd(q, size_d, _CMP_GE_OQ);
    const __m256d under = _mm256_cmp_pd(q, _mm256_set1_pd(-1.0), _CMP_LE_OQ);
    return _mm256_or_pd(_mm256_and_pd(over, _mm256_set1_pd(-size_real)),
                        _mm256_and_pd(under, size_d));
}

// Every index in [-size, 2 size); a position past the 32-bit range converts
// to INT32_MIN and fails the test too.
[[gnu::always_inline]] inline AVX2_FN bool all_near(__m128i i, int32_t size) {
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(-size - 1)),
                                     _mm_cmplt_epi32(i, _mm_set1_epi32(2 * size)));
    return _mm_movemask_ps(_mm_castsi128_ps(in)) == 0xF;
}

// One group's samples at the positions q, whose integer parts are i.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN void group_at(const table_view<Index>& t, __m256d q,
                                                    __m128i i, double* out) {
    const __m256d frac = _mm256_sub_pd(q, _mm256_cvtepi32_pd(i));
    _mm256_storeu_pd(out, interpolate(t.points, point_of(t, i), frac));
}

// Groups from..groups - 1 with each group's offsets from its positions, the
// plain rule for a group with an index further out than a table.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d lanes_by_offsets(table_view<Index>& view,
                                                               const table_view<Index>& t,
                                                               __m256d p, double step,
                                                               double* out, int32_t from,
                                                               int32_t groups) {
    const auto size = static_cast<int32_t>(t.index.points());
    const __m256d steps = _mm256_set1_pd(step);
    for (int32_t g = from; g < groups; ++g) {
        const __m128i i = _mm256_cvttpd_epi32(p);
        if (!all_near(i, size)) [[unlikely]] {
            p = plain_group(view, p, step, out + 4 * g);
            continue;
        }
        group_at(t, p, i, out + 4 * g);
        p = _mm256_add_pd(_mm256_add_pd(p, offset_of(p, t.size_real)), steps);
    }
    return p;
}

// The lanes with steps of a table or more, or not finite: out of line, so
// that the common loop's function stays small.
template <class Index>
[[gnu::noinline]] AVX2_FN __m256d far_lanes(table_view<Index>& view, __m256d p, double step,
                                            double* out, int32_t groups, bool finite,
                                            int8_t* hints) {
    const table_view<Index> t{view.points, view.size_real, view.index};  // as in lanes4_avx2
    if constexpr (std::is_same_v<Index, index_by_mask>) {
        const auto size = static_cast<int32_t>(t.index.points());
        const __m256d steps = _mm256_set1_pd(step);
        // Steps of a table or more: the plain rule in the register, j + frac
        // from the AND. Only a position past the 32-bit range (or not a
        // number), which converts to INT32_MIN, takes the rule lane by lane.
        const __m128i last_i = _mm_set1_epi32(size - 1);
        const __m128i marker = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
        const auto marked = [&](__m128i i) AVX2_LAMBDA {
            return !_mm_testz_si128(_mm_cmpeq_epi32(i, marker), _mm_cmpeq_epi32(i, i));
        };
        far_steps far;
        if (!(finite && far_steps_for(t.index.mask, step, &far, hints))) [[unlikely]] {
            // The tables cannot be told from the bounds.
            for (int32_t g = 0; g < groups; ++g) {
                const __m128i i = _mm256_cvttpd_epi32(p);
                if (marked(i)) [[unlikely]] {
                    p = plain_group(view, p, step, out + 4 * g);
                    continue;
                }
                const __m128i j = _mm_and_si128(i, last_i);
                const __m256d frac = _mm256_sub_pd(p, _mm256_cvtepi32_pd(i));
                _mm256_storeu_pd(out + 4 * g, interpolate(t.points, j, frac));
                p = _mm256_add_pd(_mm256_add_pd(_mm256_cvtepi32_pd(j), frac), steps);
            }
            return p;
        }
        if (groups <= 0) return p;
        // As in the near case, from one group to the next two additions: the
        // tables the next position lies beyond follow from the reduced
        // position against the two bounds. Only a first group with a position
        // past the 32-bit range takes the rule lane by lane; after it every
        // lane is a reduced position plus the step.
        int32_t g = 0;
        if (marked(_mm256_cvttpd_epi32(p))) [[unlikely]] {
            p = plain_group(view, p, step, out);
            if (++g >= groups) return p;
        }
        __m256d off;
        {
            const __m128i i = _mm256_cvttpd_epi32(p);
            const __m256d frac = _mm256_sub_pd(p, _mm256_cvtepi32_pd(i));
            // j + frac less the position: exact, +0 where they are equal.
            const __m256d j = _mm256_cvtepi32_pd(_mm_and_si128(i, last_i));
            off = _mm256_sub_pd(_mm256_add_pd(j, frac), p);
        }
        const __m256d off0 = _mm256_set1_pd(far.offset[0]);
        const __m256d off1 = _mm256_set1_pd(far.offset[1]);
        const __m256d off2 = _mm256_set1_pd(far.offset[2]);
        const __m256d bound1 = _mm256_set1_pd(far.bound[0]);
        const __m256d bound2 = _mm256_set1_pd(far.bound[1]);
        const auto run = [&](auto up) AVX2_LAMBDA {
            constexpr int beyond = decltype(up)::value ? _CMP_GE_OQ : _CMP_LE_OQ;
            for (; g < groups; ++g) {
                const __m128i i = _mm256_cvttpd_epi32(p);
                const __m256d frac = _mm256_sub_pd(p, _mm256_cvtepi32_pd(i));
                const __m256d sample = interpolate(t.points, _mm_and_si128(i, last_i), frac);
                _mm256_storeu_pd(out + 4 * g, sample);
                const __m256d r = _mm256_add_pd(p, off);
                p = _mm256_add_pd(r, steps);
                const __m256d past1 = _mm256_cmp_pd(r, bound1, beyond);
                const __m256d past2 = _mm256_cmp_pd(r, bound2, beyond);
                off = _mm256_blendv_pd(_mm256_blendv_pd(off0, off1, past1), off2, past2);
            }
        };
        if (step < 0.0) {
            run(std::false_type{});
        } else {
            run(std::true_type{});
        }
        return p;
    } else {
        (void)finite;
        (void)hints;
        return lanes_by_offsets(view, t, p, step, out, 0, groups);
    }
}

// groups groups of the unrolled routine's four lanes, held in p, stepping by
// step; the lanes after them returned.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN __m256d lanes4_avx2(table_view<Index>& view, __m256d p,
                                                          double step, double* out,
                                                          int32_t groups, int8_t* hints) {
    // A copy the stores to out cannot reach (the stores of the intrinsics may
    // alias anything, and the view would be read again after each), kept in
    // registers: the rare paths take the view itself.
    const table_view<Index> t{view.points, view.size_real, view.index};
    const int64_t points_count = t.index.points();
    if (points_count > (int64_t{1} << 29)) [[unlikely]] {
        return lanes_portable(view, p, step, out, groups);
    }
    const auto size = static_cast<int32_t>(points_count);
    // Every reduced position lies in (-1, size): with finite lanes and a step
    // below size - 1 in magnitude, every lane after the first group has its
    // index in [-size, 2 size), and only the first group needs the test.
    // p - p is 0 for a finite lane, not a number otherwise.
    const bool finite =
        std::isfinite(step) &&
        _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(p, p), _mm256_setzero_pd(), _CMP_EQ_OQ)) == 0xF;
    if (!(finite && std::fabs(step) <= t.size_real - 1.0)) [[unlikely]] {
        return far_lanes(view, p, step, out, groups, finite, hints + 1);
    }
    if (groups <= 0) return p;

    // The first group may start anywhere: lanes whose index lies further out
    // than a table take the plain rule; after that group, or where every
    // index is near, each lane's offset follows from offset_of like every
    // lane after it, and every lane holds a reduced position (in (-1, size))
    // plus the step.
    int32_t first = 0;
    if (!all_near(_mm256_cvttpd_epi32(p), size)) [[unlikely]] {
        p = plain_group(view, p, step, out);
        first = 1;
    }
    const __m256d steps = _mm256_set1_pd(step);
    __m256d off = offset_of(p, t.size_real);

    // From a reduced position r in (-1, size) the next, r + step, can leave
    // the table on one side only, and whether it does follows from r against
    // the bound (step_bound). That test runs beside the addition, so from one
    // group to the next there are two additions instead of the offset's
    // compares and two additions. Where the hint holds, the bound is the
    // first guess moved by a number of bit patterns: that is done in the
    // register the loop reads, while the check runs beside.
    __m256d bound;
    bound_guess guess;
    const double level = wrap_level(t.size_real, step);
    if (bound_hint_holds(step, level, hints[0], &guess)) [[likely]] {
        bound = _mm256_castsi256_pd(
            _mm256_add_epi64(_mm256_castpd_si256(_mm256_set1_pd(guess.start)),
                             _mm256_set1_epi64x(guess.outwards * hints[0])));
    } else {
        double bound_value;
        if (!bound_rehinted(step, level, guess, &hints[0], &bound_value)) {
            return lanes_by_offsets(view, t, p, step, out, first, groups);
        }
        bound = _mm256_set1_pd(bound_value);
    }
    const __m256d wrap = _mm256_set1_pd(step < 0.0 ? t.size_real : -t.size_real);
    const auto run = [&](auto up) AVX2_LAMBDA {
        constexpr int beyond = decltype(up)::value ? _CMP_GE_OQ : _CMP_LE_OQ;
#pragma GCC unroll 2
        for (int32_t g = first; g < groups; ++g) {
            const __m128i i = _mm256_cvttpd_epi32(p);
            group_at(t, p, i, out + 4 * g);
            const __m256d r = _mm256_add_pd(p, off);
            p = _mm256_add_pd(r, steps);
            off = _mm256_and_pd(_mm256_cmp_pd(r, bound, beyond), wrap);
        }
    };
    if (step < 0.0) {
        run(std::false_type{});
    } else {
        run(std::true_type{});
    }
    return p;
}

// kernel_freq_signal with four lookups in one register: the four positions
// one addition after the other, as the rule adds them.
[[gnu::always_inline]] inline AVX2_FN double freq_signal(table_view<index_by_mask>& t, double p,
                                                         double sr, double k,
                                                         const double* freq_in, double* out,
                                                         int32_t count, double* last_f) {
    const __m128i last_i = _mm_set1_epi32(static_cast<int32_t>(t.index.mask));
    const __m128i marker = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
    double f = 0.0;
    double advance = 0.0;
    double q[4];
    double last = p;  // the last group's last position
    int32_t n = 0;
    if (t.index.mask < (int64_t{1} << 29)) {
        for (; n + 4 <= count; n += 4) {
            for (int lane = 0; lane < 4; ++lane) {
                f = frequency_reduce(freq_in[n + lane], sr);
                q[lane] = p;
                advance = f * k;
                p = p + advance;
            }
            last = q[3];
            const __m256d at = _mm256_set_pd(q[3], q[2], q[1], q[0]);
            const __m128i i = _mm256_cvttpd_epi32(at);
            // Past the 32-bit range, or not a number: the 64-bit rule.
            if (!_mm_testz_si128(_mm_cmpeq_epi32(i, marker), _mm_cmpeq_epi32(i, i))) [[unlikely]] {
                for (int lane = 0; lane < 4; ++lane) {
                    double reduced;
                    out[n + lane] = table_lookup(t, q[lane], &reduced);
                }
                continue;
            }
            const __m256d frac = _mm256_sub_pd(at, _mm256_cvtepi32_pd(i));
            _mm256_storeu_pd(out + n, interpolate(t.points, _mm_and_si128(i, last_i), frac));
        }
    }
    // The samples past the last whole group carry on from p by the rule.
    if (n < count) return kernel_freq_signal(t, p, sr, k, freq_in + n, out + n, count - n, last_f);
    *last_f = f;
    double reduced;
    table_lookup(t, last, &reduced);
    return reduced + advance;
}

// The lanes built in the register: stored one by one and loaded as a whole
// they would wait for the stores to retire.
template <class Index>
[[gnu::always_inline]] inline AVX2_FN double unrolled_from(table_view<Index>& t, double p0,
                                                           double inc, double* out,
                                                           int32_t groups, int8_t* hints) {
    const double p1 = p0 + inc;
    const double p2 = p1 + inc;
    const double p3 = p2 + inc;
    return _mm256_cvtsd_f64(
        lanes4_avx2(t, _mm256_set_pd(p3, p2, p1, p0), inc * 4.0, out, groups, hints));
}

#undef AVX2_FN

}  // namespace

// The entry points take the path's instructions, so that the loops are
// inlined into them.
#define AVX2_ENTRY __attribute__((target("avx2")))

#else

namespace {

// Never chosen where the processor is not x86-64.
template <class Index>
double unrolled_from(table_view<Index>& t, double p0, double inc, double* out, int32_t groups,
                     int8_t*) {
    return kernel_unrolled4_portable(t, p0, inc, out, groups);
}

double freq_signal(table_view<index_by_mask>& t, double p, double sr, double k,
                   const double* freq_in, double* out, int32_t count, double* last_f) {
    return kernel_freq_signal(t, p, sr, k, freq_in, out, count, last_f);
}

}  // namespace

#define AVX2_ENTRY
#define AVX2_LAMBDA

#endif

// The whole routine in one function of the path: the entry and the loop need
// no frame between them.
AVX2_ENTRY void play_unrolled4_avx2(oscillator* x, double** outs, int32_t out_count,
                                    int32_t count) {
    perform_without_signals(x, outs, out_count, count, [x](auto view, auto... rest) AVX2_LAMBDA {
        return unrolled4_loop(view, rest...,
                              [x](auto& v, double p0, double inc, double* out,
                                  int32_t groups) AVX2_LAMBDA {
                                  return unrolled_from(v, p0, inc, out, groups, x->bound_hints);
                              });
    });
}

AVX2_ENTRY double kernel_freq_signal_avx2(table_view<index_by_mask>& t, double p, double sr,
                                          double k, const double* freq_in, double* out,
                                          int32_t count, double* last_f) {
    return freq_signal(t, p, sr, k, freq_in, out, count, last_f);
}

#undef AVX2_ENTRY
#undef AVX2_LAMBDA

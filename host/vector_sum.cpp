#include "host/vector_sum.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

void sum_plain(double* to, const double* const* from, int32_t sources, bool first,
               int32_t count) {
    for (int32_t j = 0; j < count; ++j) {
        double sum = first ? from[0][j] : to[j] + from[0][j];
        for (int32_t k = 1; k < sources; ++k) sum += from[k][j];
        to[j] = sum;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The host is built for any x86-64 processor: only these functions use AVX,
// and only where the processor has it. Blocks of 4 * width doubles from *j,
// each source added to all width registers before the next.
template <int width>
[[gnu::always_inline]] inline __attribute__((target("avx"))) void sum_blocks(
    double* to, const double* const* from, int32_t sources, bool first, int32_t count,
    int32_t* j) {
    for (; *j + 4 * width <= count; *j += 4 * width) {
        __m256d s[width];
        for (int r = 0; r < width; ++r) {
            const __m256d a = _mm256_loadu_pd(from[0] + *j + 4 * r);
            s[r] = first ? a : _mm256_add_pd(_mm256_loadu_pd(to + *j + 4 * r), a);
        }
        for (int32_t k = 1; k < sources; ++k) {
            const double* f = from[k] + *j;
            for (int r = 0; r < width; ++r) s[r] = _mm256_add_pd(s[r], _mm256_loadu_pd(f + 4 * r));
        }
        for (int r = 0; r < width; ++r) _mm256_storeu_pd(to + *j + 4 * r, s[r]);
    }
}

// Thirty-two doubles at a time, then sixteen, eight, four, then one: the
// widest blocks that fit, as each register's additions wait on one another
// (a range of a few cache lines, as threads sum, keeps several going).
__attribute__((target("avx"))) void sum_avx(double* to, const double* const* from,
                                            int32_t sources, bool first, int32_t count) {
    int32_t j = 0;
    sum_blocks<8>(to, from, sources, first, count, &j);
    sum_blocks<4>(to, from, sources, first, count, &j);
    sum_blocks<2>(to, from, sources, first, count, &j);
    sum_blocks<1>(to, from, sources, first, count, &j);
    if (j == count) return;
    const double* rest[most_sources_a_step];
    for (int32_t k = 0; k < sources; ++k) rest[k] = from[k] + j;
    sum_plain(to + j, rest, sources, first, count - j);
}

using sum_form = void (*)(double*, const double* const*, int32_t, bool, int32_t);

sum_form chosen_sum() {
    __builtin_cpu_init();  // this may run before the library's other constructors
    return __builtin_cpu_supports("avx") ? sum_avx : sum_plain;
}

const sum_form sum_on_this_processor = chosen_sum();
#endif

}  // namespace

void vector_sum(double* to, const double* const* from, int32_t sources, bool first,
                int32_t count) {
#if defined(__x86_64__) && defined(__GNUC__)
    sum_on_this_processor(to, from, sources, first, count);
#else
    sum_plain(to, from, sources, first, count);
#endif
}

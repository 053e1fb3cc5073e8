#include "host/vector_sum.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

void add_plain(double* to, const double* from, int32_t count) {
    for (int32_t j = 0; j < count; ++j) to[j] += from[j];
}

#if defined(__x86_64__) && defined(__GNUC__)
// The host is built for any x86-64 processor: only this function uses AVX,
// and only where the processor has it.
__attribute__((target("avx"))) void add_avx(double* to, const double* from, int32_t count) {
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        for (int32_t k = 0; k < 16; k += 4) {
            _mm256_storeu_pd(to + j + k, _mm256_add_pd(_mm256_loadu_pd(to + j + k),
                                                       _mm256_loadu_pd(from + j + k)));
        }
    }
    for (; j + 4 <= count; j += 4) {
        _mm256_storeu_pd(to + j, _mm256_add_pd(_mm256_loadu_pd(to + j), _mm256_loadu_pd(from + j)));
    }
    for (; j < count; ++j) to[j] += from[j];
}

using add_form = void (*)(double*, const double*, int32_t);

add_form chosen_add() {
    __builtin_cpu_init();  // this may run before the library's other constructors
    return __builtin_cpu_supports("avx") ? add_avx : add_plain;
}

const add_form add_on_this_processor = chosen_add();
#endif

}  // namespace

void vector_add(double* to, const double* from, int32_t count) {
#if defined(__x86_64__) && defined(__GNUC__)
    add_on_this_processor(to, from, count);
#else
    add_plain(to, from, count);
#endif
}

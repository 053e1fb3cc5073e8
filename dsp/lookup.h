// The table lookup every audio routine uses, and the position helpers.
//
// A position's integer part is truncated toward zero and wrapped into the
// table by AND with its mask; the point's stored slope interpolates with one
// multiplication and one addition. Truncation goes through 64 bits, which is
// exact wherever a 32-bit truncation is and keeps positions past the 32-bit
// range well defined (they wrap as two's complement, as the AND expects).
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Integer part of q toward zero. NaN and magnitudes past the 64-bit range
// give INT64_MIN (the processor's own answer), never undefined behaviour.
inline int64_t position_truncate(double q) {
#if defined(__x86_64__) || defined(_M_X64)
    return _mm_cvttsd_si64(_mm_set_sd(q));
#else
    if (!(q > -9.2e18 && q < 9.2e18)) return INT64_MIN;
    return static_cast<int64_t>(q);
#endif
}

// The sample at position q of a table; *reduced receives q brought into the
// table, j + frac.
inline double table_lookup(const double* points, int32_t mask, double q, double* reduced) {
    const int64_t i = position_truncate(q);
    const double frac = q - static_cast<double>(i);
    const int32_t j = static_cast<int32_t>(i & mask);
    const double* pair = points + 2 * static_cast<int64_t>(j);
    *reduced = static_cast<double>(j) + frac;
    return frac * pair[1] + pair[0];
}

// A position carried from one call to the next: kept while it is finite and
// small enough to hold a fraction, otherwise restarted at 0.
inline double position_sanitize(double p) {
    return std::fabs(p) < 4503599627370496.0 ? p : 0.0;
}

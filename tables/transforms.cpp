#include "tables/transforms.h"

#if defined(ORVIX_HAVE_FFTW)

#include <bit>

#include <fftw3.h>

#include "host/memory.h"

namespace {

// The arrays FFTW's vector code needs; others get plans without it.
bool aligned(const double* values) { return reinterpret_cast<uintptr_t>(values) % 16 == 0; }

// Planned without measuring, which leaves the array alone.
fftw_plan& plan_of(int64_t points, transform_way way, double* values) {
    static fftw_plan plans[2][2][64] = {};
    const int w = way == transform_way::to_points ? 1 : 0;
    const int a = aligned(values) ? 1 : 0;
    fftw_plan& plan = plans[w][a][std::countr_zero(static_cast<uint64_t>(points)) & 63];
    if (plan != nullptr) return plan;
    const unsigned flags = FFTW_ESTIMATE | (a == 1 ? 0u : FFTW_UNALIGNED);
    const int n = static_cast<int>(points);
    // Without FFTW's buffered forms the pairs' transforms plan in about half
    // the time and run sooner (the halfcomplex ones run slower without).
    plan = w == 1 && transform_pairs(points)
               ? fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(values), values,
                                          flags | FFTW_DESTROY_INPUT | FFTW_NO_BUFFERING)
               : fftw_plan_r2r_1d(n, values, values, w == 1 ? FFTW_HC2R : FFTW_R2HC, flags);
    return plan;
}

}  // namespace

bool transform_pairs(int64_t points) { return points >= 32768; }

void transform_prepare(int64_t points, transform_way way) {
    // Planning reads no value: the array only has to be there, aligned as
    // the host's allocator aligns.
    auto* values = static_cast<double*>(sysmem_newptr((points + 2) * int64_t{sizeof(double)}));
    if (values == nullptr) return;
    plan_of(points, way, values);
    sysmem_freeptr(values);
}

void transform_in_place(int64_t points, transform_way way, double* values) {
    fftw_plan plan = plan_of(points, way, values);
    if (way == transform_way::to_points && transform_pairs(points)) {
        fftw_execute_dft_c2r(plan, reinterpret_cast<fftw_complex*>(values), values);
    } else {
        fftw_execute_r2r(plan, values, values);
    }
}

#else

bool transform_pairs(int64_t) { return false; }
void transform_prepare(int64_t, transform_way) {}

#endif

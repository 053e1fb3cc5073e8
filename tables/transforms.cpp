#include "tables/transforms.h"

#if defined(ORVIX_HAVE_FFTW)

#include <bit>

#include <fftw3.h>

#include "host/memory.h"

namespace {

// Planned without measuring, which leaves the array alone, and run on any
// array. The halfcomplex plans are found far sooner than the complex ones.
fftw_plan& plan_of(int64_t points, transform_way way, double* values) {
    static fftw_plan plans[2][64] = {};
    const int w = way == transform_way::to_points ? 1 : 0;
    fftw_plan& plan = plans[w][std::countr_zero(static_cast<uint64_t>(points)) & 63];
    if (plan == nullptr && values != nullptr) {
        plan = fftw_plan_r2r_1d(static_cast<int>(points), values, values,
                                w == 1 ? FFTW_HC2R : FFTW_R2HC,
                                FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    return plan;
}

}  // namespace

void transform_prepare(int64_t points, transform_way way) {
    if (plan_of(points, way, nullptr) != nullptr) return;
    // Planning reads no value: the array only has to be there.
    auto* values = static_cast<double*>(sysmem_newptr(points * int64_t{sizeof(double)}));
    plan_of(points, way, values);
    sysmem_freeptr(values);
}

void transform_in_place(int64_t points, transform_way way, double* values) {
    fftw_execute_r2r(plan_of(points, way, values), values, values);
}

#else

void transform_prepare(int64_t, transform_way) {}

#endif

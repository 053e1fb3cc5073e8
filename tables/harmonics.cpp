// Two ways to the harmonics, both through FFTW:
// - a transform of the table's own size, where FFTW plans and runs it soon
//   (every prime factor of the size small) and the copies keep every
//   harmonic of the table;
// - otherwise (sizes with a large prime factor, which FFTW takes tens of
//   milliseconds to plan and runs slowly, and long tables) each point spread
//   as a Gaussian onto a power-of-two grid of at least four points per
//   harmonic kept, the grid transformed, and each harmonic divided by the
//   Gaussian's known response. The grid's images of the other harmonics stay
//   below about 1e-11 of the loudest one.
#include "tables/harmonics.h"

#if defined(ORVIX_HAVE_FFTW)

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include <fftw3.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVIX_TAPS_AVX2 1
#endif

#include "dsp/kernels.h"
#include "host/memory.h"
#include "tables/transforms.h"

namespace {

// Grid points each table point reaches, and the Gaussian's variance in grid
// points squared: wider would cost time, narrower lets the grid's images in.
constexpr int taps = 26;
constexpr double variance = 2.6;
constexpr int before = taps / 2 - 1;  // taps before a point's own grid point
// The exponentials of the spread are carried from point to point by
// products and worked out afresh this often.
constexpr int32_t fresh_every = 32;

bool small_factors_only(int32_t size) {
    for (int32_t p : {2, 3, 5, 7, 11, 13}) {
        while (size % p == 0) size /= p;
    }
    return size == 1;
}

double* new_doubles(int64_t count) {
    return static_cast<double*>(sysmem_newptr(count * int64_t{sizeof(double)}));
}

bool harmonics_by_transform(const double* values, int32_t size, int32_t stride, int64_t keep,
                            double* spectrum) {
    double* row = new_doubles(size);
    double* hc = new_doubles(size);
    const bool ok = row != nullptr && hc != nullptr;
    if (ok) {
        // A plan of the table's own size, which the next table seldom shares.
        fftw_plan plan =
            fftw_plan_r2r_1d(size, row, hc, FFTW_R2HC, FFTW_ESTIMATE | FFTW_UNALIGNED);
        for (int32_t i = 0; i < size; ++i) row[i] = values[int64_t{i} * stride];
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        spectrum[0] = hc[0];
        spectrum[1] = 0.0;
        for (int64_t h = 1; h <= keep; ++h) {
            spectrum[2 * h] = hc[h];
            // An even table's last bin has no imaginary part.
            spectrum[2 * h + 1] = 2 * h < size ? hc[size - h] : 0.0;
        }
    }
    sysmem_freeptr(row);
    sysmem_freeptr(hc);
    return ok;
}

// Adds to[t] += first r^t fall[t] for every tap t, the powers of r taken in
// four runs of products.
void add_taps(double* to, double first, double r, const double* fall) {
    const double r2 = r * r, r4 = r2 * r2;
    double w[taps + 2];
    w[0] = first;
    w[1] = w[0] * r;
    w[2] = w[0] * r2;
    w[3] = w[1] * r2;
    for (int t = 4; t < taps + 2; ++t) w[t] = w[t - 4] * r4;
    for (int t = 0; t < taps; ++t) to[t] += w[t] * fall[t];
}

// The taps added where they lie, point by point.
struct taps_in_memory {
    double* padded;
    const double* fall;
    void add(int64_t cell, double first, double r) { add_taps(padded + cell, first, r, fall); }
    void finish() {}
};

#if defined(ORVIX_TAPS_AVX2)
// The same sums, four taps to a register with the same products in the same
// order (the same bits), kept in the registers while the points stay on one
// cell: a long table puts many points on each. Written in the compiler's
// vectors, which take the processor's widest registers where they are
// inlined: into the AVX2 spread only.
struct taps_in_registers {
    typedef double lanes4 __attribute__((vector_size(32)));
    typedef double lanes2 __attribute__((vector_size(16)));
    static_assert(taps % 4 == 2);
    static constexpr int groups = taps / 4;
    double* padded;
    const double* fall;
    int64_t held = -1;  // the cell the sums are of
    lanes4 sum[groups] = {};
    lanes2 last = {};

    [[gnu::always_inline]] void store() {
        if (held < 0) return;
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g) std::memcpy(padded + held + 4 * g, &sum[g], 32);
        std::memcpy(padded + held + 4 * groups, &last, sizeof last);
    }
    [[gnu::always_inline]] void add(int64_t cell, double first, double r) {
        if (cell != held) {
            store();
            held = cell;
#pragma GCC unroll 8
            for (int g = 0; g < groups; ++g) std::memcpy(&sum[g], padded + cell + 4 * g, 32);
            std::memcpy(&last, padded + cell + 4 * groups, sizeof last);
        }
        const double r2 = r * r, r4 = r2 * r2;
        const double w1 = first * r;
        lanes4 w = {first, w1, first * r2, w1 * r2};
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g) {
            lanes4 f;
            std::memcpy(&f, fall + 4 * g, sizeof f);
            sum[g] += w * f;
            w *= r4;
        }
        lanes2 f, w_last = {w[0], w[1]};
        std::memcpy(&f, fall + 4 * groups, sizeof f);
        last += w_last * f;
    }
    [[gnu::always_inline]] void finish() { store(); }
};
#endif

// Adds every point, as a Gaussian of the given variance centred on its
// position (point i at i * grid / size), into padded[0 .. grid + taps - 1],
// where padded[g + before] is grid point g; taps.add(cell, first, r) adds
// first r^t fall[t] to padded[cell + t].
template <typename Taps>
[[gnu::always_inline]] inline void spread_with(const double* values, int32_t size,
                                               int32_t stride, int64_t grid, Taps& taps) {
    const double a = 1.0 / (2.0 * variance);
    // Point i lies at cell + rest / size; its tap t at distance t - psi,
    // psi = before + rest / size, weighs exp(-a psi^2) exp(2 a psi)^t fall[t].
    // From one point to the next psi moves by step or by step - 1.
    const int64_t whole = grid / size, part = grid % size;
    const double steps[2] = {static_cast<double>(part) / size,
                             static_cast<double>(part) / size - 1.0};
    double keep_e[2], keep_r[2], keep_q[2][2];
    for (int s = 0; s < 2; ++s) {
        keep_e[s] = std::exp(-a * steps[s] * steps[s]);
        keep_r[s] = std::exp(2.0 * a * steps[s]);
        for (int u = 0; u < 2; ++u) keep_q[u][s] = std::exp(-2.0 * a * steps[u] * steps[s]);
    }
    int64_t cell = 0, rest = 0;
    for (int32_t from = 0; from < size; from += fresh_every) {
        const double psi = before + static_cast<double>(rest) / size;
        double e = std::exp(-a * psi * psi);
        double r = std::exp(2.0 * a * psi);
        double q[2];  // q[u] = exp(-2 a steps[u] psi)
        for (int u = 0; u < 2; ++u) q[u] = std::exp(-2.0 * a * steps[u] * psi);
        const int32_t to = std::min(size, from + fresh_every);
        for (int32_t i = from; i < to; ++i) {
            taps.add(cell, values[int64_t{i} * stride] * e, r);
            cell += whole;
            rest += part;
            const int s = rest >= size ? 1 : 0;
            if (s == 1) {
                rest -= size;
                ++cell;
            }
            e *= q[s] * keep_e[s];
            r *= keep_r[s];
            q[0] *= keep_q[0][s];
            q[1] *= keep_q[1][s];
        }
    }
    taps.finish();
}

#if defined(ORVIX_TAPS_AVX2)
__attribute__((target("avx2"))) void spread_in_registers(const double* values, int32_t size,
                                                         int32_t stride, int64_t grid,
                                                         double* padded, const double* fall) {
    taps_in_registers taps{padded, fall};
    spread_with(values, size, stride, grid, taps);
}
#endif

void spread_points(const double* values, int32_t size, int32_t stride, int64_t grid,
                   double* padded) {
    const double a = 1.0 / (2.0 * variance);
    double fall[taps];  // exp(-a t^2)
    for (int t = 0; t < taps; ++t) fall[t] = std::exp(-a * t * t);
#if defined(ORVIX_TAPS_AVX2)
    if (kernel_path_current() == kernel_path::avx2) {
        spread_in_registers(values, size, stride, grid, padded, fall);
        return;
    }
#endif
    taps_in_memory in_memory{padded, fall};
    spread_with(values, size, stride, grid, in_memory);
}

bool harmonics_by_grid(const double* values, int32_t size, int32_t stride, int64_t keep,
                       double* spectrum) {
    const int64_t grid = std::max<int64_t>(
        harmonics_grid_points, std::bit_ceil(static_cast<uint64_t>(4 * keep)));
    double* padded = new_doubles(grid + taps);
    if (padded == nullptr) return false;
    std::memset(static_cast<void*>(padded), 0, static_cast<size_t>(grid + taps) * sizeof(double));
    spread_points(values, size, stride, grid, padded);
    // The grid is periodic: the taps past either end wrap round.
    for (int64_t p = grid + before; p < grid + taps; ++p) padded[p - grid] += padded[p];
    for (int64_t p = 0; p < before; ++p) padded[p + grid] += padded[p];
    double* points = padded + before;
    transform_in_place(grid, transform_way::to_spectrum, points);
    // The Gaussian's response at harmonic h: sqrt(2 pi variance)
    // exp(-2 pi^2 variance (h / grid)^2).
    const double pi = std::numbers::pi;
    for (int64_t h = 0; h <= keep; ++h) {
        const double nu = static_cast<double>(h) / static_cast<double>(grid);
        const double gain =
            std::sqrt(2.0 * pi * variance) * std::exp(-2.0 * pi * pi * variance * nu * nu);
        spectrum[2 * h] = points[h] / gain;
        spectrum[2 * h + 1] = h == 0 || 2 * h == size ? 0.0 : points[grid - h] / gain;
    }
    sysmem_freeptr(padded);
    return true;
}

}  // namespace

bool table_harmonics(const double* values, int32_t size, int32_t stride, int64_t keep,
                     double* spectrum) {
    // A table whose copies keep only some of its harmonics (a long one)
    // costs the grid less than a transform of its own size, whatever that
    // size.
    const bool done = small_factors_only(size) && 2 * keep >= size - 1
                          ? harmonics_by_transform(values, size, stride, keep, spectrum)
                          : harmonics_by_grid(values, size, stride, keep, spectrum);
    if (!done) return false;
    for (int64_t k = 0; k < 2 * (keep + 1); ++k) spectrum[k] /= static_cast<double>(size);
    // An even table's last bin is a real cosine that the inverse transform of
    // a longer copy would count twice.
    if (2 * keep == size) spectrum[2 * keep] *= 0.5;
    return true;
}

#endif

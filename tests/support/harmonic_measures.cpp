/*
 * Turns a rendered signal into decibel figures. Both spectral measures go through power(), which
 * has one bin per rate / size Hz, and then sort or pick bins by frequency; snr_db stays in the
 * time domain. Without FFTW power() returns zeros, so callers must ask spectrum_available() before
 * trusting a spectral figure.
 */
#include "tests/support/harmonic_measures.h"

#include <cmath>
#include <complex>
#include <limits>

#if defined(ORVIX_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

#if defined(ORVIX_HAVE_FFTW)
// |X[k]|^2 for k = 0 .. n / 2.
std::vector<double> power(const std::vector<double>& samples) {
    const int n = static_cast<int>(samples.size());
    std::vector<double> in(samples);
    std::vector<std::complex<double>> out(n / 2 + 1);
    // FFTW_ESTIMATE plans without overwriting the arrays, so the samples already copied into the
    // input survive.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                          FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> p(out.size());
    for (size_t k = 0; k < out.size(); ++k) p[k] = std::norm(out[k]);
    return p;
}
#else
std::vector<double> power(const std::vector<double>& samples) {
    return std::vector<double>(samples.size() / 2 + 1, 0.0);
}
#endif

}  // namespace

bool spectrum_available() {
#if defined(ORVIX_HAVE_FFTW)
    return true;
#else
    return false;
#endif
}

double inharmonic_db(const std::vector<double>& samples, int64_t rate, int64_t f,
                     double below_hz) {
    const std::vector<double> p = power(samples);
    const double hz_per_bin = static_cast<double>(rate) / static_cast<double>(samples.size());
    double harmonic = 0.0;
    double other = 0.0;
    for (size_t k = 1; k < p.size(); ++k) {
        const double hz = static_cast<double>(k) * hz_per_bin;
        const int64_t whole = static_cast<int64_t>(std::llround(hz));
        // At one bin per Hz and f = 1000, bin 3000 is harmonic and 3001 is not. Harmonics count
        // even above below_hz; the limit applies to the rest only.
        if (whole % f == 0 && std::fabs(hz - static_cast<double>(whole)) < 1e-9) {
            harmonic += p[k];
        } else if (hz < below_hz) {
            other += p[k];
        }
    }
    // Also taken when every bin is zero, which keeps 0 / 0 out of the logarithm.
    if (other == 0.0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(other / harmonic);
}

std::vector<double> harmonic_levels_db(const std::vector<double>& samples, int64_t rate,
                                       int64_t f, double below_hz) {
    const std::vector<double> p = power(samples);
    const double n = static_cast<double>(samples.size());
    std::vector<double> levels;
    for (int64_t h = 1; static_cast<double>(h * f) < below_hz; ++h) {
        const size_t k = static_cast<size_t>(std::llround(static_cast<double>(h * f) * n /
                                                          static_cast<double>(rate)));
        if (k >= p.size()) break;
        // A sine of amplitude A on a bin gives |X| = A n / 2, so this scaling recovers A squared:
        // 0.5 gives 0.25, or -6.02 dB.
        levels.push_back(10.0 * std::log10(p[k] * 4.0 / (n * n)));
    }
    return levels;
}

double snr_db(const std::vector<double>& actual, const std::vector<long double>& truth) {
    long double signal = 0.0L;
    long double noise = 0.0L;
    // Only the length both signals share is compared.
    for (size_t n = 0; n < actual.size() && n < truth.size(); ++n) {
        signal += truth[n] * truth[n];
        const long double e = static_cast<long double>(actual[n]) - truth[n];
        noise += e * e;
    }
    if (noise == 0.0L) return std::numeric_limits<double>::infinity();
    return static_cast<double>(10.0L * std::log10(signal / noise));
}

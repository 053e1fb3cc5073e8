// Period, spectrum and peaks of a channel, through FFTW.
#include "runner/plot_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>

namespace {

struct fftw_free_deleter {
    void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using fftw_array = std::unique_ptr<T[], fftw_free_deleter>;

template <class T>
fftw_array<T> fftw_make(size_t count) {
    auto* p = static_cast<T*>(fftw_malloc(sizeof(T) * count));
    if (!p) throw std::bad_alloc();
    return fftw_array<T>(p);
}

struct plan_deleter {
    void operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }
};
using plan_ptr = std::unique_ptr<fftw_plan_s, plan_deleter>;

size_t next_power_of_two(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The four-term window whose side lobes stay 92 dB down: a tone's skirt
// never passes for a peak of its own.
constexpr double window_terms[] = {0.35875, 0.48829, 0.14128, 0.01168};
constexpr double window_lobe_bins = 4.0;  // half-width of its main lobe

std::vector<double> make_window(size_t m) {
    std::vector<double> w(m);
    for (size_t n = 0; n < m; ++n) {
        const double t = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(m);
        w[n] = window_terms[0] - window_terms[1] * std::cos(t) + window_terms[2] * std::cos(2 * t) -
               window_terms[3] * std::cos(3 * t);
    }
    return w;
}

// Segment sizes: long enough to part tones a few hertz apart, short enough
// that a long sound is many averaged segments.
constexpr size_t spectrum_min_size = 4096;
constexpr size_t spectrum_max_size = 65536;

}  // namespace

int64_t plot_sound_start(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    if (peak == 0.0) return 0;
    for (size_t n = 0; n < x.size(); ++n)
        if (std::fabs(x[n]) > peak * 1e-4) return static_cast<int64_t>(n);
    return 0;
}

double plot_find_period(const std::vector<double>& x, int64_t first) {
    constexpr int64_t longest_window = 16384;
    const int64_t available = static_cast<int64_t>(x.size()) - first;
    const int64_t length = std::min(available, longest_window);
    if (first < 0 || length < 4) return 0.0;

    // The autocorrelation through the spectrum's power, padded so that it
    // does not wrap around.
    const size_t size = next_power_of_two(static_cast<size_t>(2 * length));
    auto in = fftw_make<double>(size);
    auto spectrum = fftw_make<fftw_complex>(size / 2 + 1);
    double mean = 0.0;
    for (int64_t n = 0; n < length; ++n) mean += x[static_cast<size_t>(first + n)];
    mean /= static_cast<double>(length);
    for (size_t n = 0; n < size; ++n)
        in[n] = n < static_cast<size_t>(length) ? x[static_cast<size_t>(first) + n] - mean : 0.0;
    const int size_int = static_cast<int>(size);
    plan_ptr forward(fftw_plan_dft_r2c_1d(size_int, in.get(), spectrum.get(), FFTW_ESTIMATE));
    plan_ptr backward(fftw_plan_dft_c2r_1d(size_int, spectrum.get(), in.get(), FFTW_ESTIMATE));
    fftw_execute(forward.get());
    for (size_t k = 0; k <= size / 2; ++k) {
        spectrum[k][0] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        spectrum[k][1] = 0.0;
    }
    fftw_execute(backward.get());
    // Unbiased: each lag's sum over the frames that overlap at it, so that a
    // repetition is as strong at its lag as at the start.
    std::vector<double> r(static_cast<size_t>(length / 2 + 2));
    for (size_t lag = 0; lag < r.size(); ++lag)
        r[lag] = in[lag] / static_cast<double>(length - static_cast<int64_t>(lag));
    if (!(r[0] > 0.0)) return 0.0;

    // Past the first dip below zero, the strongest repetition within half the
    // window (two periods must fit); then the first lag nearly as strong, so
    // that a period is not taken for its double.
    const int64_t last = length / 2;
    int64_t dip = 1;
    while (dip <= last && r[static_cast<size_t>(dip)] >= 0.0) ++dip;
    if (dip > last) return 0.0;
    double strongest = 0.0;
    for (int64_t lag = dip; lag <= last; ++lag)
        strongest = std::max(strongest, r[static_cast<size_t>(lag)]);
    if (strongest < 0.3 * r[0]) return 0.0;
    for (auto lag = static_cast<size_t>(dip); lag <= static_cast<size_t>(last); ++lag) {
        if (r[lag] < 0.9 * strongest || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        const double curve = a - 2.0 * b + c;
        const double shift = curve < 0.0 ? 0.5 * (a - c) / curve : 0.0;
        return static_cast<double>(lag) + shift;
    }
    return 0.0;
}

plot_spectrum_data plot_spectrum(const std::vector<double>& x, double samplerate) {
    const size_t frames = x.size();
    const size_t size =
        std::clamp(next_power_of_two(std::max<size_t>(frames, 1)), spectrum_min_size,
                   spectrum_max_size);
    const size_t segment = std::min(frames, size);  // samples in each segment
    plot_spectrum_data out{samplerate / static_cast<double>(size),
                           std::vector<double>(size / 2 + 1, plot_floor_db),
                           window_lobe_bins * static_cast<double>(size) /
                               static_cast<double>(std::max<size_t>(segment, 1))};
    if (segment == 0) return out;

    const std::vector<double> window = make_window(segment);
    double window_sum = 0.0;
    for (double w : window) window_sum += w;
    auto in = fftw_make<double>(size);
    auto spectrum = fftw_make<fftw_complex>(size / 2 + 1);
    plan_ptr plan(
        fftw_plan_dft_r2c_1d(static_cast<int>(size), in.get(), spectrum.get(), FFTW_ESTIMATE));

    std::vector<double> power(size / 2 + 1, 0.0);
    // Segments spread evenly from the start to the end of the sound, at most
    // half a segment apart, so that every frame weighs alike.
    const size_t room = frames - segment;
    const size_t half = std::max<size_t>(segment / 2, 1);
    const size_t segments = room == 0 ? 1 : (room + half - 1) / half + 1;
    for (size_t i = 0; i < segments; ++i) {
        const size_t start = segments == 1 ? 0 : room * i / (segments - 1);
        for (size_t n = 0; n < size; ++n) in[n] = n < segment ? x[start + n] * window[n] : 0.0;
        fftw_execute(plan.get());
        for (size_t k = 0; k <= size / 2; ++k)
            power[k] += std::norm(std::complex<double>(spectrum[k][0], spectrum[k][1]));
    }
    // A full-scale sine reads 0 dB: its bin holds half its amplitude times the
    // window's sum.
    const double scale = 2.0 / window_sum;
    for (size_t k = 0; k <= size / 2; ++k) {
        const double magnitude = std::sqrt(power[k] / static_cast<double>(segments)) * scale;
        out.db[k] = magnitude > 0.0 ? std::max(plot_floor_db, 20.0 * std::log10(magnitude))
                                    : plot_floor_db;
    }
    return out;
}

double plot_band_db(const std::vector<double>& db, double a, double b) {
    const auto bins = static_cast<int64_t>(db.size());
    auto k = static_cast<int64_t>(std::ceil(a));
    const auto end = std::min(bins, static_cast<int64_t>(std::ceil(b)));
    if (k < end) {
        double loudest = plot_floor_db;
        for (; k < end; ++k) loudest = std::max(loudest, db[static_cast<size_t>(k)]);
        return loudest;
    }
    const double mid = (a + b) / 2.0;
    const auto below = std::min(bins - 1, static_cast<int64_t>(std::floor(mid)));
    const auto above = std::min(bins - 1, below + 1);
    const double w = mid - static_cast<double>(below);
    return db[static_cast<size_t>(below)] * (1.0 - w) + db[static_cast<size_t>(above)] * w;
}

namespace {

// A tenth of a second or so at any rate: long enough to part bands a few
// hertz apart at the bottom of the axis, short enough to follow a note.
size_t spectrogram_window(double samplerate) {
    return std::clamp(next_power_of_two(static_cast<size_t>(samplerate / 6.0)), size_t{256},
                      size_t{32768});
}

// Frames [centre - window/2, centre + window/2) of x, windowed, zero outside x.
void windowed_frames(const std::vector<double>& x, int64_t centre, const std::vector<double>& w,
                     double* in, size_t size) {
    const auto length = static_cast<int64_t>(w.size());
    const int64_t first = centre - length / 2;
    const auto frames = static_cast<int64_t>(x.size());
    for (size_t n = 0; n < size; ++n) {
        const int64_t i = first + static_cast<int64_t>(n);
        in[n] = static_cast<int64_t>(n) < length && i >= 0 && i < frames
                    ? x[static_cast<size_t>(i)] * w[n]
                    : 0.0;
    }
}

}  // namespace

plot_spectrogram_data plot_spectrogram(const std::vector<double>& x, double samplerate,
                                       int32_t columns, int32_t rows, double low_hz,
                                       double high_hz) {
    plot_spectrogram_data out;
    out.columns = columns;
    out.rows = rows;
    out.low_hz = low_hz;
    out.high_hz = high_hz;
    out.db.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), plot_floor_db);
    if (x.empty() || columns < 1 || rows < 1) return out;

    const size_t length = spectrogram_window(samplerate);
    out.window_frames = static_cast<int64_t>(length);
    // Padded to twice the window, so that the bands at the bottom, narrower
    // than a bin, are read between points half a bin apart.
    const size_t size = 2 * length;
    const std::vector<double> w = make_window(length);
    double window_sum = 0.0;
    for (double v : w) window_sum += v;
    const double scale = 2.0 / window_sum;
    const double bin_hz = samplerate / static_cast<double>(size);
    auto in = fftw_make<double>(size);
    auto spectrum = fftw_make<fftw_complex>(size / 2 + 1);
    plan_ptr plan(
        fftw_plan_dft_r2c_1d(static_cast<int>(size), in.get(), spectrum.get(), FFTW_ESTIMATE));
    std::vector<double> db(size / 2 + 1);
    // Band edges in bins: row r from edge r to edge r + 1.
    std::vector<double> edges(static_cast<size_t>(rows) + 1);
    for (int32_t r = 0; r <= rows; ++r)
        edges[static_cast<size_t>(r)] =
            low_hz * std::pow(high_hz / low_hz, static_cast<double>(r) / rows) / bin_hz;

    const double frames_per_column = static_cast<double>(x.size()) / columns;
    const auto frames = static_cast<int64_t>(x.size());
    const auto half = static_cast<int64_t>(length / 2);
    for (int32_t c = 0; c < columns; ++c) {
        // Near the ends, the first or the last window of the sound: the
        // sound's edges are not drawn as clicks.
        const auto middle = static_cast<int64_t>(std::floor((c + 0.5) * frames_per_column));
        const int64_t centre =
            std::clamp(middle, std::min(half, frames - half), std::max(half, frames - half));
        windowed_frames(x, centre, w, in.get(), size);
        fftw_execute(plan.get());
        for (size_t k = 0; k < db.size(); ++k) {
            const double magnitude =
                std::abs(std::complex<double>(spectrum[k][0], spectrum[k][1])) * scale;
            db[k] = magnitude > 0.0 ? std::max(plot_floor_db, 20.0 * std::log10(magnitude))
                                    : plot_floor_db;
        }
        for (int32_t r = 0; r < rows; ++r)
            out.db[static_cast<size_t>(c) * static_cast<size_t>(rows) + static_cast<size_t>(r)] =
                plot_band_db(db, edges[static_cast<size_t>(r)], edges[static_cast<size_t>(r) + 1]);
    }
    return out;
}

std::string plot_hz_label(double hz) {
    char text[64];
    if (hz >= 100.0)
        std::snprintf(text, sizeof text, "%.0f Hz", hz);
    else if (hz >= 10.0)
        std::snprintf(text, sizeof text, "%.1f Hz", hz);
    else
        std::snprintf(text, sizeof text, "%.2f Hz", hz);
    return text;
}

std::vector<plot_peak> plot_find_peaks(const plot_spectrum_data& s, double low_hz, double high_hz,
                                       size_t max_count) {
    std::vector<plot_peak> peaks;
    const auto bins = static_cast<int64_t>(s.db.size());
    double strongest = plot_floor_db;
    for (double d : s.db) strongest = std::max(strongest, d);
    const double threshold = std::max(strongest - 60.0, plot_floor_db + 40.0);
    const auto radius = static_cast<int64_t>(std::ceil(s.lobe_bins));
    for (int64_t k = 1; k + 1 < bins; ++k) {
        const double level = s.db[static_cast<size_t>(k)];
        const double hz = static_cast<double>(k) * s.bin_hz;
        if (level < threshold || hz < low_hz || hz > high_hz) continue;
        // The highest bin of its lobe; of equal neighbours, the first.
        bool top = true;
        const int64_t last = std::min(bins - 1, k + radius);
        for (int64_t j = std::max<int64_t>(0, k - radius); j <= last && top; ++j) {
            const double other = s.db[static_cast<size_t>(j)];
            top = j < k ? other < level : (j == k || other <= level);
        }
        if (!top) continue;
        const double a = s.db[static_cast<size_t>(k - 1)], c = s.db[static_cast<size_t>(k + 1)];
        const double curve = a - 2.0 * level + c;
        const double shift = curve < 0.0 ? 0.5 * (a - c) / curve : 0.0;
        const double refined = (static_cast<double>(k) + shift) * s.bin_hz;
        const double peak_db = level - 0.25 * (a - c) * shift;
        peaks.push_back({refined, peak_db, plot_hz_label(refined)});
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const plot_peak& a, const plot_peak& b) {
                         return a.level_db > b.level_db;
                     });
    if (peaks.size() > max_count) peaks.resize(max_count);
    return peaks;
}

std::vector<double> plot_ticks(double lo, double hi, int max_count) {
    std::vector<double> ticks;
    if (!(hi > lo) || max_count < 1) return ticks;
    const double rough = (hi - lo) / max_count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10.0;
    for (double m : {1.0, 2.0, 5.0}) {
        if (power * m >= rough) {
            step = power * m;
            break;
        }
    }
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step)
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

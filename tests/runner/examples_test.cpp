// The examples that show the host's objects, rendered and held against the
// signal each one describes.
#include <cmath>
#include <numbers>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

sound render_example(const std::string& name) {
    const fs::path folder = fresh_folder();
    const run_result r = run_render(
        {"-q", "--format", "float64", "-o", "out.wav", (examples / (name + ".patch")).string()},
        folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    sound s = read_sound(folder / "out.wav");
    EXPECT_TRUE(s.ok);
    return s;
}

// Frequencies heard between successive upward zero crossings, interpolated
// to the fraction of a sample, over frames [first, end).
std::vector<double> crossing_frequencies(const sound& s, int64_t first, int64_t end) {
    std::vector<double> hz;
    double last = -1.0;
    for (int64_t n = first + 1; n < end; ++n) {
        const double a = s.at(n - 1, 0);
        const double b = s.at(n, 0);
        if (a < 0.0 && b >= 0.0) {
            const double at = static_cast<double>(n - 1) + a / (a - b);
            if (last >= 0.0) hz.push_back(s.samplerate / (at - last));
            last = at;
        }
    }
    return hz;
}

// 440 + 100 cos(2 pi 5 t) Hz for 2 s, then 440 + 300 cos(...) for 1 s.
TEST(Examples, FrequencyModulationSweepsAroundTheCentre) {
    const sound s = render_example("fm");
    ASSERT_EQ(s.samplerate, 48000);
    // 2 s and 1 s, each rounded up to whole 64-sample vectors.
    ASSERT_EQ(s.frames, 1500 * 64 + 750 * 64);
    const std::vector<double> narrow = crossing_frequencies(s, 0, 96000);
    const std::vector<double> wide = crossing_frequencies(s, 96000 + 4800, s.frames);
    // A crossing interval averages the frequency over about 2 ms, which
    // rounds the extremes off by less than 1 Hz.
    EXPECT_NEAR(*std::min_element(narrow.begin(), narrow.end()), 340.0, 1.5);
    EXPECT_NEAR(*std::max_element(narrow.begin(), narrow.end()), 540.0, 1.5);
    EXPECT_NEAR(*std::min_element(wide.begin(), wide.end()), 140.0, 3.0);
    EXPECT_NEAR(*std::max_element(wide.begin(), wide.end()), 740.0, 3.0);

    // The phase is the integral of the frequency f(t) = 440 + 100 cos(2 pi 5 t):
    // 440 t + (100 / 10 pi) sin(10 pi t) turns. An accumulator that outputs
    // before it adds sums f at the start of each sample, which lags the
    // integral by (f(t) - f(0)) / 2R turn (the trapezoid rule); what is left
    // of the difference, with the table's 6e-7, stays below 2e-6 (measured:
    // 9.6e-7; without the lag term it would be 0.013).
    const auto f = [](double t) { return 440.0 + 100.0 * std::cos(two_pi * 5.0 * t); };
    EXPECT_TRUE(channel_near(
        s, 0, 0, 96000,
        [&](int64_t n) {
            const double t = static_cast<double>(n) / 48000.0;
            const double turns = 440.0 * t + 100.0 / (two_pi * 5.0) * std::sin(two_pi * 5.0 * t) -
                                 (f(t) - f(0.0)) / (2.0 * 48000.0);
            return std::cos(two_pi * turns);
        },
        2e-6));
}

// 10 ms up to 1, 200 ms down to 0.3, held to 500 ms, 500 ms down to 0, at
// 48 kHz: breakpoints at 480, 10080, 24000 and 48000 samples.
TEST(Examples, EnvelopeShapesTheCosine) {
    const sound s = render_example("envelope");
    ASSERT_EQ(s.frames, 48000);
    const auto envelope = [](int64_t n) {
        const double k = static_cast<double>(n);
        if (n < 480) return k / 480.0;
        if (n < 10080) return 1.0 - 0.7 * (k - 480.0) / 9600.0;
        if (n < 24000) return 0.3;
        return 0.3 * (1.0 - (k - 24000.0) / 24000.0);
    };
    EXPECT_TRUE(channel_near(
        s, 0, 0, s.frames,
        [&](int64_t n) {
            return envelope(n) * std::cos(two_pi * 440.0 * static_cast<double>(n) / 48000.0);
        },
        cosine_tolerance));
}

// A table of all 22050 frames of chime.wav read by phasor~: at 2 Hz frame n
// of the output is frame n of the file; at 3 Hz it reads 1.5 frames a sample,
// interpolated.
TEST(Examples, SamplerPlaysTheWholeFileAtItsOwnSpeedThenFaster) {
    const sound chime = read_sound(examples / "chime.wav");
    ASSERT_TRUE(chime.ok);
    ASSERT_EQ(chime.frames, 22050);
    const sound s = render_example("sampler");
    ASSERT_EQ(s.samplerate, 44100);
    ASSERT_EQ(s.frames, 2 * 690 * 64);
    const auto chime_at = [&](double position) {
        const double p = std::fmod(position, 22050.0);
        const int64_t i = static_cast<int64_t>(p);
        const double next = chime.at((i + 1) % 22050, 0);
        return chime.at(i, 0) + (p - static_cast<double>(i)) * (next - chime.at(i, 0));
    };
    // 690 vectors are 44160 samples at 2 Hz: 2.0027 passes, then 3 Hz from
    // where the ramp got to.
    EXPECT_TRUE(channel_near(
        s, 0, 0, 44160, [&](int64_t n) { return chime.at(n % 22050, 0); }, 1e-6));
    EXPECT_TRUE(channel_near(
        s, 0, 44160, 44160,
        [&](int64_t n) { return chime_at(60.0 + 1.5 * static_cast<double>(n - 44160)); }, 1e-6));
}

}  // namespace
}  // namespace runner_test

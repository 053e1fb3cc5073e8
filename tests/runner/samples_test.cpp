// What reaches dac~: rendered patches read back and compared with the exact
// signal they should hold.
#include <cmath>
#include <numbers>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

constexpr double rate = 48000.0;

double cosine_of_turns(double turns) {
    return std::cos(2.0 * std::numbers::pi * (turns - std::floor(turns)));
}

// Renders a patch of tests/runner/patches in a fresh folder as float64 and
// reads the result back; err is what the runner should say.
sound render_patch(const std::string& name, const std::string& err = "") {
    const fs::path folder = fresh_folder();
    const run_result r =
        run_render({"--format", "float64", "-o", "out.wav", (patches / name).string()}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    sound s = read_sound(folder / "out.wav");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.samplerate, 48000);
    return s;
}

TEST(RenderedSamples, CosineMatchesTheExactCosineWithinTheInterpolationBound) {
    const sound s = render_patch("cosine.patch");
    ASSERT_EQ(s.channels, 2);
    ASSERT_EQ(s.frames, 9600);
    // Channel 0: 440 Hz, then 1000 Hz from where the phase had got to.
    EXPECT_TRUE(channel_near(
        s, 0, 0, 9600,
        [](int64_t n) {
            const double turns = n < 4800 ? 440.0 * n / rate
                                          : 440.0 * 4800 / rate + 1000.0 * (n - 4800) / rate;
            return cosine_of_turns(turns);
        },
        cosine_tolerance));
    // Channel 1: the phase attribute from the creation arguments.
    EXPECT_TRUE(channel_near(
        s, 1, 0, 9600, [](int64_t n) { return cosine_of_turns(440.0 * n / rate + 0.25); },
        cosine_tolerance));
}

TEST(RenderedSamples, WavetableSelectedWithSetPlaysTheBufferPointsInterpolated) {
    const sound s = render_patch("wavetable.patch");
    ASSERT_EQ(s.channels, 1);
    ASSERT_EQ(s.frames, 9600);
    EXPECT_TRUE(channel_near(
        s, 0, 0, 4800, [](int64_t n) { return cosine_of_turns(375.0 * n / rate); },
        cosine_tolerance));
    const double points[8] = {0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5};
    EXPECT_TRUE(channel_near(
        s, 0, 4800, 4800,
        [&](int64_t n) {
            const double q = std::fmod(0.25 * static_cast<double>(n - 4800), 8.0);
            const int i = static_cast<int>(q);
            return points[i] + (q - i) * (points[(i + 1) % 8] - points[i]);
        },
        1e-12));
}

TEST(RenderedSamples, FrequencySignalFromSigFollowsTheSummedInletAndItsChanges) {
    const sound s = render_patch("sig.patch");
    ASSERT_EQ(s.channels, 2);
    ASSERT_EQ(s.frames, 9600);
    // 400 + 600 Hz, then 400 + 2600 Hz.
    EXPECT_TRUE(channel_near(
        s, 0, 0, 9600,
        [](int64_t n) {
            const double turns = n < 4800 ? 1000.0 * n / rate
                                          : 1000.0 * 4800 / rate + 3000.0 * (n - 4800) / rate;
            return cosine_of_turns(turns);
        },
        cosine_tolerance));
    EXPECT_TRUE(channel_near(
        s, 1, 0, 9600, [](int64_t n) { return n < 4800 ? 0.25 : -0.5; }, 0.0));
}

TEST(RenderedSamples, BufplayRampDrivesThePhaseLookupOnceAfterEachChainBuild) {
    // The ramp itself on channel 2 passes full scale, at 1.25.
    const sound s = render_patch(
        "bufplay.patch",
        "orvix-render: warning: out.wav: the peak, 1.25 (+1.9 dB), is above full scale, at "
        "0.0001875 s (frame 9), channel 2 (dac~ inlet 1); the float file keeps it, a player "
        "may clip it\n");
    ASSERT_EQ(s.channels, 2);
    ASSERT_EQ(s.frames, 64);
    const std::vector<double> ramp = {0,     0.0625, 0.125, 0.25,  0.375, 0.5,
                                      0.625, 0.75,   0.875, 1.25,  -0.25};
    const auto phase = [&](int64_t n) {
        const int64_t i = n % 32;  // the second chain build starts the buffer again
        return i < static_cast<int64_t>(ramp.size()) ? ramp[static_cast<size_t>(i)] : 0.0;
    };
    EXPECT_TRUE(channel_near(s, 1, 0, 64, phase, 0.0));
    EXPECT_TRUE(channel_near(
        s, 0, 0, 64, [&](int64_t n) { return cosine_of_turns(phase(n)); }, 1e-12));
}

TEST(RenderedSamples, ARenderIsTheSameSampleForSampleEveryTime) {
    const fs::path folder = fresh_folder();
    const std::string demo = (examples / "demo.patch").string();
    ASSERT_EQ(run_render({"-o", "first.wav", demo}, folder).status, 0);
    ASSERT_EQ(run_render({"-o", "second.wav", demo}, folder).status, 0);
    const sound first = read_sound(folder / "first.wav");
    const sound second = read_sound(folder / "second.wav");
    ASSERT_TRUE(first.ok && second.ok);
    ASSERT_EQ(first.frames, second.frames);
    ASSERT_EQ(first.channels, second.channels);
    for (int c = 0; c < first.channels; ++c)
        EXPECT_TRUE(channel_near(
            second, c, 0, second.frames, [&](int64_t n) { return first.at(n, c); }, 0.0));
}

}  // namespace
}  // namespace runner_test

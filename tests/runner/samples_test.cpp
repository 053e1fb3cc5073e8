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

// Two oscillators on one 4-point window at rate 8 and 2 Hz, a point a
// sample: "osc" asks for the window again after the buffer changed, just
// before the chain is built again; it and "peer", which shares the table,
// play the new points after the rebuild.
TEST(RenderedSamples, ARefreshAskedForJustBeforeARebuildIsHeardAfterIt) {
    const char* rebuilds[] = {"dsp on\n", "vectorsize 4\ndsp on\n", "dsp off\ndsp on\n"};
    for (const char* rebuild : rebuilds) {
        SCOPED_TRACE(rebuild);
        const fs::path folder = fresh_folder();
        write_text(folder / "t.patch",
                   std::string("samplerate 8\nvectorsize 4\nbuffer w 1 0 1 2 3\n"
                               "new osc orvix~ 2\nnew peer orvix~ 2\nnew out dac~ 2\n"
                               "connect osc 0 out 0\nconnect peer 0 out 1\n"
                               "send peer set w 0 4\ndsp on\nsend osc set w 0 4\nrender 4\n"
                               "buffer w 1 10 11 12 13\nsend osc set w 0 4\n") +
                       rebuild + "render 4\n");
        const run_result r = run_render({"--format", "float64", "-o", "out.wav", "t.patch"}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const sound s = read_sound(folder / "out.wav");
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.frames, 8);
        const double heard[] = {0, 1, 2, 3, 10, 11, 12, 13};
        for (int channel : {0, 1}) {
            EXPECT_TRUE(channel_near(s, channel, 0, 8, [&](int64_t n) { return heard[n]; }, 0.0));
        }
    }
}

// A window to the end of a buffer ("setall") selected again after the
// buffer shrank from 8 frames to 4, or grew from 4 to 8, at rate 8 and 1 Hz:
// the table takes the new count, and both the instance that asked and its
// sharer (phase 0.5) play it at the frequency, from the phase, where their
// positions were (reduced into the new count). Worked by hand: 4 points at
// 1 Hz advance half a point a sample, 8 points one.
TEST(RenderedSamples, AWindowSelectedAgainHasTheLengthTheBufferHasNow) {
    struct length_case {
        const char* reason;
        const char* before;  // the buffer's samples, then those it gets
        const char* after;
        double heard[2][12];  // osc, peer: 4 samples before, 8 after
    };
    const length_case cases[] = {
        {"8 frames shrink to 4", "0 1 2 3 4 5 6 7", "10 11 12 13",
         {{0, 1, 2, 3, 10, 10.5, 11, 11.5, 12, 12.5, 13, 11.5},
          {4, 5, 6, 7, 12, 12.5, 13, 11.5, 10, 10.5, 11, 11.5}}},
        {"4 frames grow to 8", "10 11 12 13", "0 1 2 3 4 5 6 7",
         {{10, 10.5, 11, 11.5, 2, 3, 4, 5, 6, 7, 0, 1},
          {12, 12.5, 13, 11.5, 6, 7, 0, 1, 2, 3, 4, 5}}},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path folder = fresh_folder();
        write_text(folder / "t.patch",
                   std::string("samplerate 8\nvectorsize 4\nbuffer w 1 ") + c.before +
                       "\nnew osc orvix~ 1 @buffer w\nnew peer orvix~ 1 0.5 @buffer w\n"
                       "new out dac~ 2\nconnect osc 0 out 0\nconnect peer 0 out 1\n"
                       "dsp on\nrender 4\nbuffer w 1 " + c.after +
                       "\nsend osc setall w\nrender 8\n");
        const run_result r = run_render({"--format", "float64", "-o", "out.wav", "t.patch"}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const sound s = read_sound(folder / "out.wav");
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.frames, 12);
        for (int channel : {0, 1}) {
            EXPECT_TRUE(channel_near(
                s, channel, 0, 12, [&](int64_t n) { return c.heard[channel][n]; }, 0.0));
        }
    }
}

// "osc" asks for the whole buffer "w" again, which "peer" (phase 0.5) shares,
// at rate 8 and 1 Hz, and lets go of it before the next vector: it selects
// "v" instead, or it is freed. Its refresh is heard all the same: peer plays
// the new samples, at the new length where the buffer shrank from 8 frames
// to 4. Worked by hand: 8 points at 1 Hz advance one point a sample, 4 half
// a point, from the position (4) reduced into the new count.
TEST(RenderedSamples, ARefreshIsHeardByTheSharerWhenItsRequesterLetsGoOfIt) {
    const double osc_on_v[12] = {0, 1, 2, 3, 24, 25, 26, 27, 20, 21, 22, 23};
    const double osc_freed[12] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    const double peer_same[12] = {4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};
    const double peer_shrunk[12] = {4, 5, 6, 7, 12, 12.5, 13, 11.5, 10, 10.5, 11, 11.5};
    const char* same = "10 11 12 13 14 15 16 17";
    const char* shrunk = "10 11 12 13";
    struct let_go_case {
        const char* reason;
        const char* after;   // the samples w gets; it had 0 1 2 3 4 5 6 7
        const char* let_go;  // what osc does before the next vector
        const double* osc;   // 4 samples before, 8 after
        const double* peer;
    };
    const let_go_case cases[] = {
        {"another window replaces the request", same, "send osc setall v", osc_on_v, peer_same},
        {"the requester is freed", same, "free osc", osc_freed, peer_same},
        {"another window replaces a request for a new length", shrunk, "send osc setall v",
         osc_on_v, peer_shrunk},
        {"the requester of a new length is freed", shrunk, "free osc", osc_freed, peer_shrunk},
    };
    for (const let_go_case& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path folder = fresh_folder();
        write_text(folder / "t.patch",
                   std::string("samplerate 8\nvectorsize 4\nbuffer w 1 0 1 2 3 4 5 6 7\n"
                               "buffer v 1 20 21 22 23 24 25 26 27\n"
                               "new osc orvix~ 1 @buffer w\nnew peer orvix~ 1 0.5 @buffer w\n"
                               "new out dac~ 2\nconnect osc 0 out 0\nconnect peer 0 out 1\n"
                               "dsp on\nrender 4\nbuffer w 1 ") +
                       c.after + "\nsend osc setall w\n" + c.let_go + "\nrender 8\n");
        const run_result r = run_render({"--format", "float64", "-o", "out.wav", "t.patch"}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const sound s = read_sound(folder / "out.wav");
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.frames, 12);
        EXPECT_TRUE(channel_near(s, 0, 0, 12, [&](int64_t n) { return c.osc[n]; }, 0.0));
        EXPECT_TRUE(channel_near(s, 1, 0, 12, [&](int64_t n) { return c.peer[n]; }, 0.0));
    }
}

}  // namespace
}  // namespace runner_test

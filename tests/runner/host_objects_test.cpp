// The host's signal objects *~, +~, phasor~ and line~, rendered and compared
// with the signal they should give, worked out by hand.
#include <cmath>
#include <functional>
#include <numbers>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

constexpr double rate = 48000.0;

double cosine_at(double hz, int64_t n) {
    return std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
}

// Renders the script (at 48 kHz, float64) in a fresh folder.
sound render_text(const std::string& script, run_result* result = nullptr) {
    const fs::path folder = fresh_folder();
    write_text(folder / "t.patch", "samplerate 48000\n" + script);
    const run_result r = run_render({"--format", "float64", "-o", "out.wav", "t.patch"}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    if (result) *result = r;
    sound s = read_sound(folder / "out.wav");
    EXPECT_TRUE(s.ok);
    return s;
}

// Each channel of the render against its expectation; a signal at an inlet
// replaces the number there, and the number is back once it is disconnected.
TEST(HostObjects, MultiplyAndAddTakeASignalOrANumberAtEachInlet) {
    const sound s = render_text(
        "new osc orvix~ 1000\n"
        "new minus2 sig~ -2\n"
        "new half sig~ 0.5\n"
        "new scaled *~ 3\n"         // signal times VALUE
        "new product *~ 7\n"        // signal times signal: the 7 waits
        "new offset +~ 0.25\n"      // signal plus VALUE
        "new sum +~\n"              // signal plus signal
        "new numbers *~ 2\n"        // nothing connected: number times number
        "new out dac~ 5\n"
        "connect osc 0 scaled 0\nconnect scaled 0 out 0\n"
        "connect osc 0 product 0\nconnect minus2 0 product 1\nconnect product 0 out 1\n"
        "connect osc 0 offset 0\nconnect offset 0 out 2\n"
        "connect osc 0 sum 0\nconnect half 0 sum 1\nconnect sum 0 out 3\n"
        "connect numbers 0 out 4\n"
        "send numbers 3\n"  // the left inlet's number
        "dsp on\nrender 4800\n"
        "send scaled:1 -1\n"   // a new right number, from the next vector
        "send numbers:1 -0.5\n"
        "render 4800\n"
        "disconnect minus2 0 product 1\n"
        "dsp on\nrender 4800\n");
    ASSERT_EQ(s.channels, 5);
    ASSERT_EQ(s.frames, 14400);
    // The chain is built again at 9600, which restarts the oscillator.
    const auto osc = [](int64_t n) { return cosine_at(1000.0, n < 9600 ? n : n - 9600); };
    struct channel_case {
        int channel;
        std::function<double(int64_t)> expected;
        double tolerance;
        const char* what;
    };
    const channel_case cases[] = {
        {0, [&](int64_t n) { return (n < 4800 ? 3.0 : -1.0) * osc(n); }, 3 * cosine_tolerance,
         "signal times a number, then another number"},
        {1, [&](int64_t n) { return (n < 9600 ? -2.0 : 7.0) * osc(n); }, 7 * cosine_tolerance,
         "signal times signal, then the number once disconnected"},
        {2, [&](int64_t n) { return osc(n) + 0.25; }, cosine_tolerance, "signal plus a number"},
        {3, [&](int64_t n) { return osc(n) + 0.5; }, cosine_tolerance, "signal plus signal"},
        {4, [](int64_t n) { return n < 4800 ? 6.0 : -1.5; }, 0.0, "number times number"},
    };
    for (const channel_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(channel_near(s, c.channel, 0, s.frames, c.expected, c.tolerance));
    }
}

// Phases compared as points on the circle: a phase a rounding below 0 is
// one a rounding below 1.
testing::AssertionResult phases_near(const sound& s, int channel, int64_t first, int64_t count,
                                     const std::function<double(int64_t)>& expected) {
    return channel_near(
        s, channel, first, count,
        [&](int64_t n) {
            const double got = s.at(n, channel);
            const double want = expected(n);
            if (got - want > 0.5) return want + 1.0;
            if (want - got > 0.5) return want - 1.0;
            return want;
        },
        1e-12);
}

// phasor~ 1000 at 48 kHz: 0, 1/48, 2/48, ... 47/48, 0, ...
TEST(HostObjects, PhasorRampsFromZeroTowardsOneAtItsFrequency) {
    const sound s = render_text(
        "new up phasor~ 1000\n"
        "new down phasor~ -1000\n"
        "new hz sig~ 1000\n"
        "new driven phasor~ 5\n"      // the signal replaces the 5
        "new tiny phasor~ -1e-12\n"   // one step below 0 rounds to 1, which it never gives
        "new out dac~ 4\n"
        "connect up 0 out 0\nconnect down 0 out 1\n"
        "connect hz 0 driven 0\nconnect driven 0 out 2\nconnect tiny 0 out 3\n"
        "dsp on\nrender 4800\n"
        "send up nan\n"  // holds the ramp
        "render 64\n"
        "send up 12000\n"
        "render 64\n");
    ASSERT_EQ(s.frames, 4928);
    const auto ramp = [](int64_t n) { return static_cast<double>(n % 48) / 48.0; };
    EXPECT_TRUE(phases_near(s, 0, 0, 4800, ramp));
    EXPECT_TRUE(phases_near(s, 0, 4800, 64, [](int64_t) { return 0.0; }))
        << "4800 samples are 100 whole turns; then it holds";
    EXPECT_TRUE(phases_near(
        s, 0, 4864, 64, [](int64_t n) { return static_cast<double>((n - 4864) % 4) / 4.0; }));
    EXPECT_TRUE(phases_near(
        s, 1, 0, 4800, [](int64_t n) { return static_cast<double>((48 - n % 48) % 48) / 48.0; }));
    EXPECT_TRUE(phases_near(s, 2, 0, 4800, ramp));
    EXPECT_TRUE(channel_near(s, 3, 0, s.frames, [](int64_t) { return 0.0; }, 0.0));
    for (int c = 0; c < 4; ++c)
        for (int64_t n = 0; n < s.frames; ++n)
            ASSERT_TRUE(s.at(n, c) >= 0.0 && s.at(n, c) < 1.0) << "channel " << c << ", frame " << n;
}

// The ramp's contract, one sample at a time: the phase in double precision
// gains frequency / rate each sample and loses the whole turns it reaches.
// Every frequency, slow or fast, a divisor of the rate or not, changed while
// the ramp runs, gives exactly these bits.
TEST(HostObjects, PhasorGivesTheBitsOfOneAdditionASample) {
    struct ramp_case {
        double first_hz;
        double then_hz;  // from the vector after frame 4800 on, with the phase where it is
    };
    const ramp_case cases[] = {
        {1000.0, 997.0},     // a divisor of the rate, then not
        {7.0, 7093.0},       // long ramps, then short ones
        {0.05, 0.7},         // slower than the fast form takes
        {12000.0, 23999.0},  // a quarter turn a sample, then just under half
        {24000.0, 47999.0},  // half a turn and more a sample
        {13001.0, 311.0},
        {440.0, -440.0},     // down
    };
    // A vector of 4096 samples holds hundreds of wraps.
    for (const int64_t vector_size : {int64_t{64}, int64_t{4096}}) {
        SCOPED_TRACE("vector size " + std::to_string(vector_size));
        std::string script = "vectorsize " + std::to_string(vector_size) + "\n";
        script += "new out dac~ " + std::to_string(std::size(cases)) + "\n";
        for (size_t c = 0; c < std::size(cases); ++c) {
            const std::string name = "p" + std::to_string(c);
            script += "new " + name + " phasor~ " + std::to_string(cases[c].first_hz) + "\n";
            script += "connect " + name + " 0 out " + std::to_string(c) + "\n";
        }
        script += "dsp on\nrender 4800\n";
        for (size_t c = 0; c < std::size(cases); ++c) {
            script += "send p" + std::to_string(c) + " " + std::to_string(cases[c].then_hz) + "\n";
        }
        script += "render 9600\n";
        const sound s = render_text(script);
        // Renders run whole vectors: the new frequency starts with the first after 4800.
        const int64_t changed_at = (4800 + vector_size - 1) / vector_size * vector_size;
        ASSERT_EQ(s.frames, changed_at + (9600 + vector_size - 1) / vector_size * vector_size);
        for (size_t c = 0; c < std::size(cases); ++c) {
            SCOPED_TRACE("from " + std::to_string(cases[c].first_hz) + " Hz");
            double phase = 0.0;
            for (int64_t n = 0; n < s.frames; ++n) {
                ASSERT_EQ(s.at(n, static_cast<int>(c)), phase) << "frame " << n;
                const double hz = n < changed_at ? cases[c].first_hz : cases[c].then_hz;
                phase += hz / rate;
                phase -= std::floor(phase);
                if (phase >= 1.0) phase = 0.0;
            }
        }
    }
}

// line~ at 48 kHz: 10 ms are 480 samples.
TEST(HostObjects, LineRampsToItsTargetSampleAccuratelyFromTheNextVector) {
    run_result r;
    const sound s = render_text(
        "new env line~\n"
        "new out dac~\n"
        "connect env 0 out 0\n"
        "dsp on\n"
        "send env 0.5\n"          // a jump
        "render 64\n"
        "send env 1 10\n"         // 0.5 to 1 over 480 samples
        "render 320\n"
        "send env list -1 10\n"   // turns in mid-ramp, from where it is
        "render 640\n"
        "send env 2 inf\n"        // refused: the ramp goes on
        "send env 3 -5\n"         // a time below 0 jumps
        "render 64\n"
        "send env 0.25\n"         // a jump, then a ramp from there: 48 samples
        "send env 0.75 1\n"
        "render 64\n",
        &r);
    EXPECT_EQ(r.err,
              "t.patch:12: env: line~: TARGET and TIME_MS must be finite numbers\n"
              "orvix-render: warning: out.wav: the peak, 3 (+9.5 dB), is above full scale, at "
              "0.0213333 s (frame 1024), channel 1 (dac~ inlet 0); the float file keeps it, a "
              "player may clip it\n");
    ASSERT_EQ(s.frames, 64 + 320 + 640 + 64 + 64);
    const double turn = 0.5 + 0.5 * 320.0 / 480.0;  // where the first ramp was at 384
    const auto expected = [&](int64_t n) {
        if (n < 64) return 0.5;
        if (n < 384) return 0.5 + 0.5 * static_cast<double>(n - 64) / 480.0;
        if (n < 864) return turn + (-1.0 - turn) * static_cast<double>(n - 384) / 480.0;
        if (n < 1024) return -1.0;
        if (n < 1088) return 3.0;
        if (n < 1136) return 0.25 + 0.5 * static_cast<double>(n - 1088) / 48.0;
        return 0.75;
    };
    EXPECT_TRUE(channel_near(s, 0, 0, s.frames, expected, 1e-15));
    EXPECT_EQ(s.at(863 + 1, 0), -1.0) << "exactly the target at the end";
}


// Whether a request ramps or jumps is decided by its length in whole samples:
// a time that rounds to no sample is a jump, and a ramp asked for after it
// starts where the jump went. At 40 kHz 0.001 ms is 0.04 samples and 0.1 ms
// four.
TEST(HostObjects, LineTakesARampShorterThanASampleForAJump) {
    const sound s = render_text(
        "samplerate 40000\n"
        "vectorsize 4\n"
        "new env line~\n"
        "new out dac~\n"
        "connect env 0 out 0\n"
        "dsp on\n"
        "send env 1\n"
        "send env 0 0.001\n"
        "send env 2 0.1\n"
        "render 8\n");
    ASSERT_EQ(s.frames, 8);
    const double expected[] = {0.0, 0.5, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0};
    EXPECT_TRUE(channel_near(s, 0, 0, 8, [&](int64_t n) { return expected[n]; }, 0.0));
}

}  // namespace
}  // namespace runner_test

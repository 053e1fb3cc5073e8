// What the oscillator sounds like, measured from its output: the pitch from
// the zero crossings over a second, below half the rate and folded above it,
// and the cosine table's samples against the cosine itself.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tests/module/dsp_fixture.h"

namespace {

constexpr double pi = std::numbers::pi;

// The frequency of a periodic signal with two evenly spaced sign changes a
// period: half the crossings between the first and the last, each crossing
// placed between its two samples by linear interpolation.
double crossing_frequency(const std::vector<double>& s, double rate) {
    double first = 0.0;
    double last = 0.0;
    int64_t crossings = 0;
    for (size_t n = 1; n < s.size(); ++n) {
        if ((s[n - 1] < 0.0) == (s[n] < 0.0)) continue;
        const double t = static_cast<double>(n - 1) + s[n - 1] / (s[n - 1] - s[n]);
        if (crossings == 0) first = t;
        last = t;
        ++crossings;
    }
    if (crossings < 2) return 0.0;
    return (static_cast<double>(crossings - 1) / 2.0) / ((last - first) / rate);
}

class pitch_test : public dsp_fixture {
protected:
    // A second of an instance at frequency f, as the attribute or as a
    // constant signal, on the table of buffer (null: the default table).
    std::vector<double> play(double f, bool as_signal, const char* buffer, double phase = 0.0) {
        free_objects();
        oscillator* x = make_osc();
        if (x == nullptr) return {};
        if (buffer != nullptr) send(x, 0, "setall", atoms(buffer));
        set_attr(x, "phase", atoms(phase));
        if (as_signal) {
            feed(x, 0, {f});
        } else {
            set_attr(x, "frequency", atoms(f));
        }
        dsp_on();
        return record(x, static_cast<size_t>(test_rate));
    }

    void make_cosine8() {
        // Eight points of a cosine, half a point off, so that no point is 0.
        std::vector<float> points(8);
        for (int k = 0; k < 8; ++k) {
            points[k] = static_cast<float>(std::cos(2.0 * pi * (k + 0.5) / 8.0));
        }
        make_buffer("cosine8", 1, points);
    }
};

TEST_F(pitch_test, TheFrequencyHeardIsTheOneAskedForOrItsAlias) {
    make_cosine8();
    struct row {
        double f;
        double heard;  // Hz, worked by hand
        const char* reason;
    };
    const row rows[] = {
        {440.0, 440.0, "below half the rate"},
        {14100.0, 14100.0, "close to half the rate"},
        {-440.0, 440.0, "negative: the table backwards"},
        {30000.0, 14100.0, "above half the rate: 44100 - 30000"},
        {50000.0, 5900.0, "above the rate: 50000 - 44100"},
        {80000.0, 8200.0, "above one and a half times the rate: 2 * 44100 - 80000"},
        {1e17, 5500.0, "1e17 = 2267573696145 * 44100 + 5500"},
        {1e20, 12500.0, "1e20 lies 31600 past a multiple of 44100: 44100 - 31600"},
        {1e308, 19736.0, "the largest powers of ten are heard too: 19736 past a multiple"},
    };
    for (const char* table : {static_cast<const char*>(nullptr), "cosine8"}) {
        for (bool as_signal : {false, true}) {
            for (const row& c : rows) {
                SCOPED_TRACE(std::string(table ? table : "the default table") +
                             (as_signal ? ", signal " : ", number ") + std::to_string(c.f) +
                             " Hz: " + c.reason);
                const std::vector<double> out = play(c.f, as_signal, table);
                ASSERT_EQ(out.size(), static_cast<size_t>(test_rate));
                EXPECT_NEAR(crossing_frequency(out, test_rate), c.heard, 0.1);
            }
        }
    }
}

// Linear interpolation between 16384 points of a cosine is off the cosine by
// at most h^2 / 8, h being the step of 2 pi / 16384 radians. Read backwards,
// a position just below a point (a negative fraction) reads that point's
// segment extended backwards, off by less than h^2.
TEST_F(pitch_test, TheDefaultTableIsTheCosineWithinTheInterpolationBound) {
    const double h = 2.0 * pi / 16384.0;
    const double forwards = h * h / 8.0 + 1e-10;
    const double backwards = h * h + 1e-10;
    struct row {
        double f;
        double phase;  // turns
        double bound;
        const char* reason;
    };
    const row rows[] = {
        {440.0, 0.3, forwards, "below half the rate"},
        {1000.5, 0.0, forwards, "a fraction of a hertz"},
        {14100.0, 0.3, forwards, "close to half the rate"},
        {-440.0, 0.3, backwards, "negative"},
        {50000.0, 0.3, forwards, "above the rate"},
        {30000.0, 0.0, forwards, "above half the rate, from phase 0"},
    };
    for (bool as_signal : {false, true}) {
        for (const row& c : rows) {
            SCOPED_TRACE(std::string(as_signal ? "signal " : "number ") + std::to_string(c.f) +
                         " Hz: " + c.reason);
            const std::vector<double> out = play(c.f, as_signal, nullptr, c.phase);
            ASSERT_EQ(out.size(), static_cast<size_t>(test_rate));
            // The phase of sample n in turns, f * n / R + phase, formed from
            // whole numbers so that it carries no rounding of its own.
            std::vector<double> expected(out.size());
            for (size_t n = 0; n < out.size(); ++n) {
                const double turns =
                    std::fmod(c.f * static_cast<double>(n) + c.phase * test_rate, test_rate) /
                    test_rate;
                expected[n] = std::cos(2.0 * pi * turns);
            }
            EXPECT_TRUE(same_samples(out, expected, c.bound));
        }
    }
}

}  // namespace

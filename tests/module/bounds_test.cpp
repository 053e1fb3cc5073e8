// Every output sample is a value the table's interpolation can give, whatever
// finite number reaches the oscillator: no sample is larger than the table's
// largest |value| plus its largest |slope|.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "tests/module/dsp_fixture.h"

namespace {

constexpr double largest = std::numeric_limits<double>::max();
constexpr double smallest = std::numeric_limits<double>::denorm_min();

// Huge and tiny finite inputs: far past every integer range, around 2^63
// table positions, below one position, denormal, negative zero.
const std::vector<double> inputs = {1e15,     -1e15,   1e300,     -1e300,   largest,
                                    -largest, 5.63e14, -5.63e14,  9.3e18,   -9.3e18,
                                    1e-300,   -smallest, -0.0,    0.0,      123456789.987,
                                    -4.5e15,  2.5e19,  0.999999999999};

enum class drive { numbers, freq_signal, both_signals, phase_signal, phase_lookup };

struct table_case {
    const char* name;  // a buffer, or null for the default table
    double bound;      // largest |value| + largest |slope|, by hand
};

class bounds_test : public dsp_fixture {
protected:
    void SetUp() override {
        dsp_fixture::SetUp();
        // Values 0.5 -2 3 1 -1 0.25 2: largest |value| 3; slopes -2.5 5 -2 -2
        // 1.25 1.75 -1.5, largest 5.
        make_buffer("jagged7", 1, {0.5f, -2.0f, 3.0f, 1.0f, -1.0f, 0.25f, 2.0f});
    }

    // Plays the inputs through x as asked and checks every sample.
    void check(const table_case& t, drive how, double number, int32_t vector_size) {
        free_objects();
        host_set_vector_size(vector_size);
        oscillator* x = make_osc();
        ASSERT_NE(x, nullptr);
        if (t.name != nullptr) send(x, 0, "setall", atoms(t.name));
        switch (how) {
        case drive::numbers:
            set_attr(x, "frequency", atoms(number));
            set_attr(x, "phase", atoms(number));
            break;
        case drive::freq_signal:
            feed(x, 0, inputs);
            break;
        case drive::both_signals:
            feed(x, 0, inputs);
            feed(x, 1, {0.25, 1e300, -7.5e14, 0.0, -1e-300});
            break;
        case drive::phase_signal:
            set_attr(x, "frequency", atoms(440.0));
            feed(x, 1, inputs);
            break;
        case drive::phase_lookup:
            feed(x, 1, inputs);
            break;
        }
        host_take_log();  // a frequency too large for an increment is refused
        dsp_on();
        const std::vector<double> out = record(x, 4 * inputs.size() + 64);
        for (size_t n = 0; n < out.size(); ++n) {
            ASSERT_TRUE(std::isfinite(out[n]) && std::fabs(out[n]) <= t.bound)
                << "sample " << n << " is " << out[n];
        }
    }
};

TEST_F(bounds_test, SignalsOfAnyMagnitudeStayWithinTheTable) {
    const table_case tables[] = {
        {nullptr, 1.0 + 2.0 * std::numbers::pi / 16384.0},  // a cosine step is at most h
        {"jagged7", 3.0 + 5.0},
    };
    const struct {
        const char* name;
        drive how;
    } drives[] = {
        {"frequency signal", drive::freq_signal},
        {"frequency and phase signals", drive::both_signals},
        {"phase signal", drive::phase_signal},
        {"phase signal at frequency 0", drive::phase_lookup},
    };
    for (const table_case& t : tables) {
        for (const auto& d : drives) {
            for (int32_t vector_size : {1, 64}) {
                SCOPED_TRACE(std::string(t.name ? t.name : "default table") + ", " + d.name +
                             ", vector size " + std::to_string(vector_size));
                check(t, d.how, 0.0, vector_size);
            }
        }
    }
}

TEST_F(bounds_test, NumbersOfAnyMagnitudeStayWithinTheTable) {
    const table_case tables[] = {
        {nullptr, 1.0 + 2.0 * std::numbers::pi / 16384.0},
        {"jagged7", 3.0 + 5.0},
    };
    for (const table_case& t : tables) {
        for (double number : inputs) {
            for (int32_t vector_size : {3, 64}) {
                SCOPED_TRACE(std::string(t.name ? t.name : "default table") + ", " +
                             std::to_string(number) + " as frequency and phase, vector size " +
                             std::to_string(vector_size));
                check(t, drive::numbers, number, vector_size);
            }
        }
    }
}

}  // namespace

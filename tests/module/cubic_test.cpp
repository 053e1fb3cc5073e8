// The 4-point interpolation against the truth: the exact sine, cubics it
// must reproduce at a table's seam, and hand-worked values on tables of one
// and two points, where every neighbour is the same few points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <vector>

#include "dsp/lookup.h"
#include "dsp/modes.h"
#include "tables/wavetable.h"
#include "tests/module/dsp_fixture.h"
#include "tests/support/harmonic_measures.h"

namespace {

constexpr long double two_pi = 2.0L * std::numbers::pi_v<long double>;

// The cubic of t at position q, reduced as the routines reduce it.
double cubic_at(const wavetable* t, double q) {
    return with_table_view(wavetable_current(t), [q](auto view) {
        const int64_t i = position_truncate(q);
        return table_cubic_at(view, view.index(i), q - static_cast<double>(i));
    });
}

// Positions of a 997 Hz tone over one second at 48 kHz, in turns: whole
// numbers of turns taken off exactly.
std::vector<double> tone_turns() {
    std::vector<double> turns(48000);
    for (int64_t n = 0; n < 48000; ++n) turns[n] = static_cast<double>((997 * n) % 48000) / 48000.0;
    return turns;
}

TEST(cubic_interpolation, SineTableAgainstTheExactSine) {
    struct row {
        int32_t points;
        double at_least_db;
    };
    for (const row r : {row{2048, 230.0}, row{4096, 250.0}}) {
        std::vector<double> values(static_cast<size_t>(r.points));
        for (int32_t i = 0; i < r.points; ++i) {
            values[i] = static_cast<double>(std::sin(two_pi * i / r.points));
        }
        wavetable* t = wavetable_from_doubles(values.data(), r.points);
        ASSERT_NE(t, nullptr);
        std::vector<double> out;
        std::vector<long double> truth;
        for (double turns : tone_turns()) {
            const double q = turns * r.points;
            out.push_back(cubic_at(t, q));
            truth.push_back(std::sin(two_pi * static_cast<long double>(q) / r.points));
        }
        const double snr = snr_db(out, truth);
        std::cout << r.points << "-point sine, cubic: " << snr << " dB\n";
        EXPECT_GE(snr, r.at_least_db) << r.points << " points";
        wavetable_free(t);
    }
}

TEST(cubic_interpolation, ReproducesACubicAcrossTheSeam) {
    // P(x) = x^3 - 2 x^2 + 0.5 x + 1; the four points around each position
    // hold P at consecutive positions, whatever the others hold.
    const auto p = [](double x) { return ((x - 2.0) * x + 0.5) * x + 1.0; };
    struct row {
        int32_t points;
        double q;
        double at;     // where P is read
        int32_t from;  // the point holding P(first) ...
        double first;  // ... and the three after it, wrapped
    };
    const row rows[] = {
        {4, 3.5, 3.5, 2, 2.0},     // between the last point and the first
        {4, -0.5, 3.5, 2, 2.0},    // the same place from a negative position
        {5, 4.25, 4.25, 3, 3.0},   // a size that is no power of two
        {5, -0.75, 4.25, 3, 3.0},
        {6, 2.5, 2.5, 1, 1.0},     // inside the table
        {6, 0.125, 0.125, 5, -1.0},  // after the first point
        {7, 13.75, 6.75, 5, 5.0},  // a table and more further on
    };
    for (const row& r : rows) {
        std::vector<double> values(static_cast<size_t>(r.points), 100.0);
        for (int32_t k = 0; k < 4; ++k) values[(r.from + k) % r.points] = p(r.first + k);
        wavetable* t = wavetable_from_doubles(values.data(), r.points);
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(cubic_at(t, r.q), p(r.at), 1e-12) << r.points << " points at " << r.q;
        wavetable_free(t);
    }
}

TEST(cubic_interpolation, TablesOfOneAndTwoPoints) {
    // Lagrange weights at x = 1/4 for the points -1, 0, 1, 2:
    // -7/128, 105/128, 35/128, -5/128; at x = 1/2: -1/16, 9/16, 9/16, -1/16.
    struct row {
        std::vector<double> values;
        double q;
        double expected;
    };
    const std::vector<row> rows = {
        {{0.75}, 0.3, 0.75},
        {{0.75}, -0.4, 0.75},
        {{2.0, 0.0}, 0.5, 1.0},
        {{2.0, 0.0}, 0.25, 2.0 * 105.0 / 128.0 - 2.0 * 5.0 / 128.0},
        {{2.0, 0.0}, 1.25, -2.0 * 7.0 / 128.0 + 2.0 * 35.0 / 128.0},
        {{2.0, 0.0}, -0.75, -2.0 * 7.0 / 128.0 + 2.0 * 35.0 / 128.0},
    };
    for (const row& r : rows) {
        wavetable* t = wavetable_from_doubles(r.values.data(), static_cast<int32_t>(r.values.size()));
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(cubic_at(t, r.q), r.expected, 1e-15)
            << r.values.size() << " points at " << r.q;
        wavetable_free(t);
    }
}

class cubic_routines_test : public dsp_fixture {};

// The default cosine read at a phase signal alone, through the module.
TEST_F(cubic_routines_test, DefaultCosineAgainstTheExactCosine) {
    struct row {
        const char* interpolation;
        double at_least_db;
    };
    for (const row r : {row{"linear", 150.0}, row{"cubic", 280.0}}) {
        free_objects();
        host_set_samplerate(48000.0);
        oscillator* x = make_osc(atoms(0.0, "@interpolation", r.interpolation));
        ASSERT_NE(x, nullptr);
        const std::vector<double> turns = tone_turns();
        feed(x, 1, turns);
        dsp_on();
        const std::vector<double> out = record(x, turns.size());
        std::vector<long double> truth;
        for (double tu : turns) truth.push_back(std::cos(two_pi * static_cast<long double>(tu)));
        const double snr = snr_db(out, truth);
        std::cout << "default cosine, " << r.interpolation << ": " << snr << " dB\n";
        EXPECT_GE(snr, r.at_least_db) << r.interpolation;
    }
}

// Every routine reads the 4-point form: the cosine at 997 Hz is far closer
// to the truth than the linear reading (about 157 dB) can be.
TEST_F(cubic_routines_test, EveryRoutineInterpolatesCubically) {
    struct row {
        const char* routine;
        int32_t vector_size;
        bool frequency_signal;
        bool phase_signal;
    };
    const row rows[] = {
        {"scalar", 2, false, false},
        {"unrolled", 64, false, false},
        {"frequency signal", 64, true, false},
        {"both signals", 64, true, true},
        {"phase signal", 64, false, true},
    };
    constexpr double f = 997.0;
    constexpr size_t samples = 4096;
    for (const row& r : rows) {
        free_objects();
        host_set_vector_size(r.vector_size);
        oscillator* x = make_osc(atoms("@interpolation", "cubic"));
        ASSERT_NE(x, nullptr);
        if (r.frequency_signal) {
            feed(x, 0, {f});
        } else {
            set_attr(x, "frequency", atoms(f));
        }
        if (r.phase_signal) feed(x, 1, {0.0});
        dsp_on();
        const std::vector<double> out = record(x, samples);
        std::vector<long double> truth;
        for (size_t n = 0; n < samples; ++n) {
            truth.push_back(std::cos(two_pi * f * static_cast<long double>(n) / test_rate));
        }
        EXPECT_GE(snr_db(out, truth), 200.0) << r.routine;
    }
}

}  // namespace

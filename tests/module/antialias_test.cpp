// Band-limited playback measured against the truth: one second at 48 kHz of
// a whole-number frequency puts every harmonic and every alias on its own
// bin, so the share of energy off the harmonics below 18 kHz is the alias.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "tests/module/dsp_fixture.h"
#include "tests/support/spectrum.h"

namespace {

constexpr int64_t rate = 48000;

// A sawtooth computed naively, point by point: every harmonic up to the
// table's Nyquist, each at 1/h.
std::vector<float> naive_saw(int32_t points) {
    std::vector<float> s(static_cast<size_t>(points));
    for (int32_t i = 0; i < points; ++i) s[i] = static_cast<float>(2.0 * i / points - 1.0);
    return s;
}

// A window as loud in its top harmonics as in its fundamental, the hardest
// case for the copies: uniform noise from a fixed linear congruential series.
std::vector<float> noise_window(int32_t points) {
    std::vector<float> s(static_cast<size_t>(points));
    uint32_t state = 12345u;
    for (float& v : s) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0);
    }
    return s;
}

struct mode {
    int antialias;
    const char* interpolation;
};

class antialias_test : public dsp_fixture {
protected:
    void SetUp() override {
        dsp_fixture::SetUp();
        if (!spectrum_available()) GTEST_SKIP() << "built without FFTW";
        host_set_samplerate(static_cast<double>(rate));
    }

    // One second of x playing table at f, in mode m.
    std::vector<double> render(const std::vector<float>& table, mode m, double f) {
        make_buffer("wave", 1, table);
        oscillator* x = make_osc(atoms(f, "@buffer", "wave", "@antialias", m.antialias,
                                       "@interpolation", m.interpolation));
        EXPECT_NE(x, nullptr);
        if (x == nullptr) return {};
        dsp_on();
        std::vector<double> out = record(x, rate);
        free_objects();
        return out;
    }
};

struct alias_case {
    const char* table;
    int32_t points;
    mode m;
    int64_t f;
    double at_most_db;
};

std::vector<float> table_of(const alias_case& c) {
    return std::string(c.table) == "saw" ? naive_saw(c.points) : noise_window(c.points);
}

TEST_F(antialias_test, inharmonic_energy_stays_below_the_goals) {
    const mode linear{1, "linear"};
    const mode cubic{1, "cubic"};
    std::vector<alias_case> cases;
    for (int64_t f : {101, 439, 1013, 4007}) {
        cases.push_back({"saw", 2048, linear, f, f == 101 ? -90.0 : -95.0});
        cases.push_back({"saw", 2048, cubic, f, f == 101 ? -120.0 : -140.0});
        for (int32_t points : {64, 600, 4096}) {
            cases.push_back({"noise", points, linear, f, -80.0});
            cases.push_back({"noise", points, cubic, f, f == 101 ? -105.0 : -115.0});
        }
    }
    for (const alias_case& c : cases) {
        const double db =
            inharmonic_db(render(table_of(c), c.m, static_cast<double>(c.f)), rate, c.f, 18000.0);
        std::cout << c.table << " " << c.points << " " << c.m.interpolation << " " << c.f
                  << " Hz: " << db << " dB\n";
        EXPECT_LE(db, c.at_most_db) << c.table << " of " << c.points << " points, "
                                    << c.m.interpolation << ", " << c.f << " Hz";
    }
}

}  // namespace

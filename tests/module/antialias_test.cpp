// Band-limited playback measured against the truth: one second at 48 kHz of
// a whole-number frequency puts every harmonic and every alias on its own
// bin, so the share of energy off the harmonics below 18 kHz is the alias.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "host/memory.h"
#include "records/bandlimit.h"
#include "tables/bandlimit.h"
#include "tests/module/dsp_fixture.h"
#include "tests/support/harmonic_measures.h"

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

    // antialias asked for after a refresh was prepared and before a vector
    // takes it, by the player whose binding brings the refresh or by another
    // player of the table (whose points then come back with copies): the
    // refreshed points get copies all the same.
    void turn_on_while_a_refresh_waits(bool by_another) {
        make_buffer("wave", 1, naive_saw(1024));
        oscillator* x = make_osc(atoms(1013.0, "@buffer", "wave"));
        oscillator* y = by_another ? make_osc(atoms(507.0, "@buffer", "wave")) : x;
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        dsp_on();
        host_run_vectors(1);
        make_buffer("wave", 1, naive_saw(2048));
        send(x, 0, "setall", atoms("wave"));
        ASSERT_NE(x->prepared, nullptr) << "the refresh waits for the next vector";
        set_attr(y, "antialias", {atom_of(1)});
        host_run_vectors(1);
        host_idle();
        ASSERT_EQ(wavetable_current(y->table)->size, 2048) << "the refresh was taken";
        EXPECT_NE(wavetable_current(y->table)->copies, nullptr);
    }

    oscillator* make_player(const std::vector<float>& table, mode m, double f) {
        make_buffer("wave", 1, table);
        oscillator* x = make_osc(atoms(f, "@buffer", "wave", "@antialias", m.antialias,
                                       "@interpolation", m.interpolation));
        EXPECT_NE(x, nullptr);
        return x;
    }

    // One second of an instance playing table at f, in mode m.
    std::vector<double> render(const std::vector<float>& table, mode m, double f) {
        oscillator* x = make_player(table, m, f);
        if (x == nullptr) return {};
        dsp_on();
        std::vector<double> out = record(x, rate);
        free_objects();
        return out;
    }
};

// Positions of a tone of f Hz at 48 kHz in turns, whole turns taken off
// exactly: a phase signal that reads one period every 48000 / f samples.
std::vector<double> ramp_turns(int64_t f) {
    std::vector<double> turns(static_cast<size_t>(rate));
    for (int64_t n = 0; n < rate; ++n) turns[n] = static_cast<double>((f * n) % rate) / rate;
    return turns;
}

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
        // 4093 is prime: its harmonics come from the grid, not a transform of
        // its own size.
        for (int32_t points : {64, 600, 4093, 4096}) {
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

// Every routine, and the lookup at frequency 0, plays the copies; without
// them the same measurement shows the alias it is there to catch.
TEST_F(antialias_test, EveryRoutinePlaysTheCopies) {
    struct row {
        const char* routine;
        int antialias;
        int32_t vector_size;
        bool frequency_signal;
        bool phase_signal;
        bool frequency_zero;
        double at_most_db;
    };
    const row rows[] = {
        {"scalar", 1, 2, false, false, false, -95.0},
        {"unrolled", 1, 64, false, false, false, -95.0},
        {"frequency signal", 1, 64, true, false, false, -95.0},
        {"both signals", 1, 64, true, true, false, -95.0},
        {"phase signal", 1, 64, false, true, false, -95.0},
        {"frequency 0, phase signal alone", 1, 64, false, true, true, -95.0},
        {"unrolled without copies", 0, 64, false, false, false, 0.0},
        {"frequency 0 without copies", 0, 64, false, true, true, 0.0},
    };
    constexpr int64_t f = 4007;
    for (const row& r : rows) {
        host_set_vector_size(r.vector_size);
        oscillator* x = make_player(naive_saw(2048), {r.antialias, "linear"},
                                    r.frequency_zero ? 0.0 : static_cast<double>(f));
        ASSERT_NE(x, nullptr);
        if (r.frequency_signal) feed(x, 0, {static_cast<double>(f)});
        if (r.phase_signal) {
            feed(x, 1, r.frequency_zero ? ramp_turns(f) : std::vector<double>{0.25});
        }
        dsp_on();
        const double db = inharmonic_db(record(x, rate), rate, f, 18000.0);
        free_objects();
        if (r.antialias == 1) {
            EXPECT_LE(db, r.at_most_db) << r.routine;
        } else {
            EXPECT_GT(db, -20.0) << r.routine << ": the naive table aliases";
        }
    }
}

// The copies keep every harmonic below 14.5 kHz at the level the table
// itself gives it, for fundamentals up to 4 kHz.
TEST_F(antialias_test, HarmonicsBelow14500HzKeepTheirLevel) {
    struct row {
        const char* interpolation;
        double within_db;
    };
    for (const row r : {row{"linear", 0.5}, row{"cubic", 0.1}}) {
        for (int64_t f : {101, 439, 1013, 2003, 3001, 4007}) {
            const std::vector<double> with = harmonic_levels_db(
                render(naive_saw(2048), {1, r.interpolation}, f), rate, f, 14500.0);
            const std::vector<double> without = harmonic_levels_db(
                render(naive_saw(2048), {0, r.interpolation}, f), rate, f, 14500.0);
            ASSERT_EQ(with.size(), without.size());
            ASSERT_FALSE(with.empty());
            for (size_t h = 0; h < with.size(); ++h) {
                EXPECT_NEAR(with[h], without[h], r.within_db)
                    << r.interpolation << ", " << f << " Hz, harmonic " << h + 1;
            }
        }
    }
}

// Through the span where one copy hands over to the next, steady tones a
// little closer together than one vector of a sweep of an octave a second
// (64 samples: a factor of 2^(64/48000)) change no harmonic by more than
// 1 dB of its full level, and the harmonics both copies keep not at all;
// past the span the harmonic the next copy drops is gone.
TEST_F(antialias_test, HandOverBetweenCopiesFadesWithoutSteps) {
    // The copy keeping four harmonics hands over to the one keeping two
    // while 4 f lies between 0.605 and 0.625 of the rate.
    const double most_step = 1.0 - std::pow(10.0, -1.0 / 20.0);
    std::vector<double> full;
    std::vector<double> last;
    for (int64_t f = 7200; f <= 7560; f += 6) {
        const std::vector<double> db =
            harmonic_levels_db(render(naive_saw(2048), {1, "linear"}, f), rate, f, 24000.0);
        ASSERT_EQ(db.size(), 3u) << f << " Hz";
        std::vector<double> level(3);
        for (size_t h = 0; h < 3; ++h) level[h] = std::pow(10.0, db[h] / 20.0);
        if (full.empty()) full = level;
        if (!last.empty()) {
            for (size_t h = 0; h < 3; ++h) {
                EXPECT_LE(std::fabs(level[h] - last[h]), most_step * full[h])
                    << f << " Hz, harmonic " << h + 1;
            }
        }
        for (size_t h = 0; h < 2; ++h) {
            EXPECT_NEAR(db[h], 20.0 * std::log10(full[h]), 0.1) << f << " Hz, harmonic " << h + 1;
        }
        last = level;
    }
    EXPECT_LT(20.0 * std::log10(last[2] / full[2]), -60.0) << "the third harmonic is faded out";
}

// An instance that turns a mode on between two vectors plays, from the next
// vector on, what one that had it from the start plays (to the rounding by
// which the unrolled routine's four lanes move apart from one by one).
TEST_F(antialias_test, ModeChangesAtTheNextVector) {
    struct row {
        const char* name;
        atom value;
    };
    const row rows[] = {{"antialias", atom_of(1)}, {"interpolation", atom_of("cubic")}};
    for (const row& r : rows) {
        // Noise: on the straight pieces of a saw the two forms agree.
        make_buffer("wave", 1, noise_window(2048));
        oscillator* switched = make_osc(atoms(4007.0, "@buffer", "wave"));
        oscillator* from_start = make_osc(atoms(4007.0, "@buffer", "wave"));
        ASSERT_NE(switched, nullptr);
        ASSERT_NE(from_start, nullptr);
        set_attr(from_start, r.name, {r.value});
        dsp_on();
        host_run_vectors(10);
        EXPECT_NE(outlet(switched), outlet(from_start)) << r.name << ": the modes differ";
        set_attr(switched, r.name, {r.value});
        host_run_vectors(1);
        EXPECT_TRUE(same_samples(outlet(switched), outlet(from_start), 1e-12)) << r.name;
        free_objects();
    }
}

TEST_F(antialias_test, TurnedOnWhileARefreshWaits) { turn_on_while_a_refresh_waits(false); }

TEST_F(antialias_test, AnotherPlayerTurnsItOnWhileARefreshWaits) {
    turn_on_while_a_refresh_waits(true);
}

// A refresh of the window brings new copies with the new points: the saw
// becomes a pure cosine at the next vector, with nothing of the saw left.
TEST_F(antialias_test, RefreshReplacesTheCopies) {
    oscillator* x = make_player(naive_saw(2048), {1, "linear"}, 1013.0);
    ASSERT_NE(x, nullptr);
    send(x, 0, "set", atoms("wave", 0, 2048));
    dsp_on();
    host_run_vectors(4);
    std::vector<float> cosine(2048);
    for (int32_t i = 0; i < 2048; ++i) {
        cosine[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * i / 2048.0));
    }
    make_buffer("wave", 1, cosine);
    send(x, 0, "set", atoms("wave", 0, 2048));
    host_run_vectors(1);
    const std::vector<double> db = harmonic_levels_db(record(x, rate), rate, 1013, 18000.0);
    ASSERT_GE(db.size(), 2u);
    for (size_t h = 1; h < db.size(); ++h) {
        EXPECT_LT(db[h] - db[0], -100.0) << "harmonic " << h + 1;
    }
}

// Copies belong to the table: every instance with antialias on shares one
// set, an instance without it asks for none, the cosine table never has any.
TEST_F(antialias_test, CopiesAreSharedAndOnlyWhereWanted) {
    make_buffer("wave", 1, naive_saw(1024));
    oscillator* plain = make_osc(atoms(440.0, "@buffer", "wave"));
    ASSERT_NE(plain, nullptr);
    dsp_on();
    ASSERT_NE(plain->table, nullptr);
    EXPECT_EQ(wavetable_current(plain->table)->copies, nullptr) << "nobody asked for copies";
    oscillator* a = make_osc(atoms(440.0, "@buffer", "wave", "@antialias", 1));
    oscillator* b = make_osc(atoms(880.0, "@buffer", "wave", "@antialias", 1));
    oscillator* cosine = make_osc(atoms(440.0, "@antialias", 1));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(cosine, nullptr);
    dsp_on();
    ASSERT_EQ(a->table, plain->table);
    ASSERT_EQ(b->table, plain->table);
    EXPECT_NE(wavetable_current(a->table)->copies, nullptr);
    ASSERT_NE(cosine->table, nullptr);
    EXPECT_EQ(wavetable_current(cosine->table)->copies, nullptr) << "the cosine has one harmonic";
}

// The reads in wide registers give what the one-by-one reads give, to the
// rounding of a floor against a truncation.
TEST_F(antialias_test, WideReadsAgreeWithThePortableOnes) {
    if (!kernel_path_available(kernel_path::avx2)) GTEST_SKIP() << "no AVX2 here";
    const kernel_path chosen = kernel_path_current();
    const mode modes[] = {{1, "linear"}, {1, "cubic"}, {0, "cubic"}};
    for (const mode& m : modes) {
        for (double f : {1013.0, 7370.0}) {  // one copy, and two mixed
            kernel_path_force(kernel_path::portable);
            const std::vector<double> portable = render(noise_window(2048), m, f);
            kernel_path_force(kernel_path::avx2);
            const std::vector<double> wide = render(noise_window(2048), m, f);
            EXPECT_TRUE(same_samples(wide, portable, 1e-12))
                << m.antialias << " " << m.interpolation << " at " << f << " Hz";
        }
    }
    kernel_path_force(chosen);
}

// The grid's register path spreads the points with the products of the
// portable one: the copies of a size whose harmonics come from the grid are
// the same bits on both.
TEST_F(antialias_test, GridCopiesAreTheSameOnEveryPath) {
    if (!kernel_path_available(kernel_path::avx2)) GTEST_SKIP() << "no AVX2 here";
    const kernel_path chosen = kernel_path_current();
    for (int32_t points : {1031, 44101}) {
        const std::vector<float> noise = noise_window(points);
        const std::vector<double> values(noise.begin(), noise.end());
        bandlimited_copies* made[2] = {};
        for (kernel_path path : {kernel_path::portable, kernel_path::avx2}) {
            kernel_path_force(path);
            made[path == kernel_path::avx2 ? 1 : 0] = bandlimit_build(values.data(), points, 1);
        }
        ASSERT_NE(made[0], nullptr);
        ASSERT_NE(made[1], nullptr);
        ASSERT_EQ(made[0]->bytes, made[1]->bytes);
        const size_t block = static_cast<size_t>(made[0]->bytes) - sizeof(bandlimited_copies);
        EXPECT_EQ(std::memcmp(made[0]->block, made[1]->block, block), 0) << points;
        bandlimit_free(made[0]);
        bandlimit_free(made[1]);
    }
    kernel_path_force(chosen);
}

// The copies of a table of any size fit in 2 MiB, and all of it comes back.
TEST_F(antialias_test, CopiesTakeAtMostTwoMebibytes) {
    for (int32_t points : {4, 64, 600, 2048, 4096, 44100, 65536, 1 << 20}) {
        std::vector<double> values(static_cast<size_t>(points));
        for (int32_t i = 0; i < points; ++i) values[i] = 2.0 * i / points - 1.0;
        const int64_t before = memory_live_bytes();
        bandlimited_copies* c = bandlimit_build(values.data(), points, 1);
        ASSERT_NE(c, nullptr) << points;
        EXPECT_LE(memory_live_bytes() - before, int64_t{2} * 1024 * 1024) << points;
        EXPECT_EQ(memory_live_bytes() - before, c->bytes) << points;
        bandlimit_free(c);
        EXPECT_EQ(memory_live_bytes(), before) << points;
    }
}

// Every copy holds exactly the harmonics it keeps, at their levels and
// phases, whatever the table's size: tables whose size FFTW transforms
// directly, sizes with a large prime factor and long tables, whose
// harmonics come from the grid. Each table samples a known sum of cosines;
// each copy's points are checked against the same sum cut at the copy's
// highest harmonic, worked out at the copy's own positions.
TEST_F(antialias_test, CopiesHoldTheHarmonicsTheyKeep) {
    struct partial {
        int64_t harmonic;
        double level;
        double phase;  // in turns
    };
    const partial partials[] = {{0, 0.125, 0.0},   {1, 1.0, 0.1},     {2, 0.5, 0.7},
                                {17, 0.25, 0.33},  {100, 0.1, 0.9},   {301, 0.05, 0.21},
                                {2000, 0.02, 0.6}, {4000, 0.01, 0.45}};
    const double two_pi = 2.0 * std::numbers::pi;
    // 1031, 4099 and 65537 are prime, 22501 = 149 * 151, 131071 prime.
    for (int32_t points : {1031, 2048, 4099, 8192, 22501, 44100, 65537, 131071}) {
        std::vector<double> values(static_cast<size_t>(points));
        for (int32_t i = 0; i < points; ++i) {
            for (const partial& p : partials) {
                if (2 * p.harmonic >= points) continue;
                values[i] += p.level * std::cos(two_pi * (static_cast<double>(p.harmonic) * i /
                                                              points + p.phase));
            }
        }
        bandlimited_copies* c = bandlimit_build(values.data(), points, 1);
        ASSERT_NE(c, nullptr) << points;
        for (int32_t k = 0; k < c->count; ++k) {
            const bandlimit_level& level = c->levels[k];
            if (level.values == nullptr) continue;  // the table itself
            const int64_t size = level.mask + 1;
            double worst = 0.0;
            for (int64_t i = -1; i <= size + 1; ++i) {
                double want = 0.0;
                for (const partial& p : partials) {
                    if (2 * p.harmonic >= points || p.harmonic > level.harmonics) continue;
                    const int64_t turn = (p.harmonic * ((i + size) % size)) % size;
                    want += p.level *
                            std::cos(two_pi * (static_cast<double>(turn) / size + p.phase));
                }
                worst = std::max(worst, std::abs(level.values[i] - want));
            }
            EXPECT_LT(worst, 1e-9) << points << " points, copy keeping " << level.harmonics;
        }
        bandlimit_free(c);
    }
}

}  // namespace

// The attribute "crossfade": a binding to another table, or a refresh of the
// points in use, fades from the old signal to the new one. Expected values
// come from instances that switch at once or never switch, from tables of
// constant points (the fade is then the weight itself) and from bounds worked
// out by hand.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tests/module/dsp_fixture.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One period of a sine in eight points, and its negation.
std::vector<float> eight_point_sine(float sign) {
    std::vector<float> v(8);
    for (int i = 0; i < 8; ++i) {
        v[i] = sign * static_cast<float>(std::sin(i * std::numbers::pi / 4.0));
    }
    return v;
}

class crossfade_test : public dsp_fixture {
protected:
    // The next `samples` samples of each instance, whole vectors run for them.
    static std::vector<std::vector<double>> record_all(const std::vector<oscillator*>& xs,
                                                       size_t samples) {
        std::vector<std::vector<double>> all(xs.size());
        while (all[0].size() < samples) {
            host_run_vectors(1);
            const size_t n =
                std::min(static_cast<size_t>(host_vector_size()), samples - all[0].size());
            for (size_t i = 0; i < xs.size(); ++i) {
                const double* v = host_outlet_vector(as_object(xs[i]), 0);
                all[i].insert(all[i].end(), v, v + n);
            }
        }
        return all;
    }

    // An instance on an eight-point constant table of value (a buffer of its own).
    oscillator* make_constant(const std::string& name, float value, double crossfade_ms) {
        make_buffer(name, 1, std::vector<float>(8, value));
        oscillator* x = make_osc();
        send(x, 0, "set", atoms(name.c_str(), 0, 8));
        set_attr(x, "crossfade", atoms(crossfade_ms));
        return x;
    }

    static double crossfade_of(oscillator* x) {
        std::vector<atom> value;
        EXPECT_TRUE(host_attr_get(as_object(x), "crossfade", &value));
        return value.empty() ? nan : atom_getfloat(&value[0]);
    }
};

TEST_F(crossfade_test, AttributeTakesMillisecondsFromZeroToOneSecond) {
    oscillator* x = make_osc();
    EXPECT_EQ(crossfade_of(x), 0.0) << "off by default";
    for (double ms : {1.5, 1000.0, 0.0, 1e-6, 250.0}) {
        EXPECT_EQ(set_attr(x, "crossfade", atoms(ms)), 0) << ms;
        EXPECT_EQ(crossfade_of(x), ms);
    }
    host_take_log();
    for (double ms : {-0.001, -inf, 1000.001, inf, nan}) {
        EXPECT_EQ(set_attr(x, "crossfade", atoms(ms)), -1) << ms;
        EXPECT_EQ(crossfade_of(x), 250.0) << "a refused value changes nothing";
        const std::vector<std::string> log = host_take_log();
        ASSERT_EQ(log.size(), 1u) << ms;
        EXPECT_NE(log[0].find("cannot set crossfade"), std::string::npos) << log[0];
    }
}

// Two eight-point tables of opposite sign at 441 Hz (0.08 points a sample),
// switched every 35 vectors with a fade of 1.5 ms, 66 samples. The mix is
// (1 - 2w) a, with a the old table's signal: it never exceeds the instant
// switch's magnitude, and a step is at most the steepest step of a, 0.08
// sin(pi / 4), plus 2 |dw| max |a|, where the smooth step's slope is at most
// 1.5 / 67 a sample.
TEST_F(crossfade_test, OppositeTablesSwitchWithoutAStep) {
    make_buffer("up", 1, eight_point_sine(1.0f));
    make_buffer("down", 1, eight_point_sine(-1.0f));
    oscillator* fading = make_osc();
    oscillator* instant = make_osc();
    for (oscillator* x : {fading, instant}) {
        send(x, 0, "set", atoms("up", 0, 8));
        set_attr(x, "frequency", atoms(441.0));
    }
    set_attr(fading, "crossfade", atoms(1.5));
    dsp_on();
    const int64_t fade = 66;
    const int64_t period = 35 * 64;
    const double steepest = 0.08 * eight_point_sine(1.0f)[1];  // from point 0 to point 1
    const double bound = steepest + 2.0 * 1.5 / (fade + 1) + 1e-12;

    std::vector<double> faded, switched;
    for (int s = 0; s < 6; ++s) {
        const std::vector<std::vector<double>> v = record_all({fading, instant}, period);
        faded.insert(faded.end(), v[0].begin(), v[0].end());
        switched.insert(switched.end(), v[1].begin(), v[1].end());
        const char* next = s % 2 == 0 ? "down" : "up";
        send(fading, 0, "set", atoms(next, 0, 8));
        send(instant, 0, "set", atoms(next, 0, 8));
    }
    double largest_instant_step = 0.0;
    for (size_t n = 1; n < faded.size(); ++n) {
        ASSERT_LE(std::fabs(faded[n] - faded[n - 1]), bound) << "sample " << n;
        largest_instant_step =
            std::max(largest_instant_step, std::fabs(switched[n] - switched[n - 1]));
    }
    EXPECT_GT(largest_instant_step, 10.0 * steepest) << "the instant switch does click";
    for (size_t n = 0; n < faded.size(); ++n) {
        const int64_t since_switch = static_cast<int64_t>(n) % period;
        if (n < static_cast<size_t>(period) || since_switch >= fade) {
            ASSERT_EQ(faded[n], switched[n]) << "sample " << n << ": outside a fade";
        } else {
            ASSERT_LE(std::fabs(faded[n]), std::fabs(switched[n]) + 1e-15) << "sample " << n;
        }
    }
}

// In every routine and the lookup at frequency 0, across vector sizes: during
// the fade each sample lies between the old table going on (an instance that
// never switched) and the new one (an instance that switched at once); from
// the fade's end on the samples are the instant switch's; with linear and
// cubic interpolation and with band-limited copies. The old table is a
// 16-point ramp, the new one has eight points.
TEST_F(crossfade_test, EveryRoutineFadesFromTheOldTableGoingOn) {
    struct routine_case {
        const char* name;
        bool frequency_signal;
        bool phase_signal;
        double frequency;
    };
    const routine_case routines[] = {
        {"no signals", false, false, 1234.5},
        {"frequency signal", true, false, 1234.5},
        {"both signals", true, true, 1234.5},
        {"phase signal", false, true, 1234.5},
        {"phase signal at frequency 0", false, true, 0.0},
    };
    const std::vector<double> frequencies = {440.0, 1000.5, -300.0, 45100.0, 12.25, 700.0};
    const std::vector<double> phases = {0.1, 0.35, -0.2, 1.25, 0.9, -0.75, 0.5};
    make_buffer("up", 1, eight_point_sine(1.0f));
    const int64_t fade = 88;  // 2 ms at 44.1 kHz

    struct mode_case {
        const char* name;
        int antialias;
        const char* interpolation;
    };
    const mode_case modes[] = {
        {"linear", 0, "linear"}, {"cubic", 0, "cubic"}, {"band-limited", 1, "linear"}};
    std::vector<float> ramp(16);
    for (int i = 0; i < 16; ++i) ramp[i] = static_cast<float>(i) / 8.0f - 1.0f;
    make_buffer("start", 1, ramp);

    for (const mode_case& m : modes) {
        for (const routine_case& r : routines) {
            for (int32_t vector_size : {1, 3, 5, 64}) {
                SCOPED_TRACE(testing::Message() << r.name << ", " << m.name << ", vectors of "
                                                << vector_size);
                free_objects();
                host_set_vector_size(vector_size);
                std::vector<oscillator*> xs;  // never switched, switched at once, fading
                for (int i = 0; i < 3; ++i) {
                    oscillator* x = make_osc();
                    send(x, 0, "set", atoms("start", 0, 16));
                    set_attr(x, "antialias", atoms(m.antialias));
                    set_attr(x, "interpolation", atoms(m.interpolation));
                    set_attr(x, "frequency", atoms(r.frequency));
                    set_attr(x, "phase", atoms(0.3));
                    if (r.frequency_signal) feed(x, 0, frequencies);
                    if (r.phase_signal) feed(x, 1, phases);
                    xs.push_back(x);
                }
                set_attr(xs[2], "crossfade", atoms(2.0));
                dsp_on();
                record_all(xs, 100);
                send(xs[1], 0, "set", atoms("up", 0, 8));
                send(xs[2], 0, "set", atoms("up", 0, 8));
                const std::vector<std::vector<double>> v = record_all(xs, fade + 200);
                int64_t mixed = 0;
                for (int64_t n = 0; n < fade; ++n) {
                    const double low = std::min(v[0][n], v[1][n]) - 1e-9;
                    const double high = std::max(v[0][n], v[1][n]) + 1e-9;
                    ASSERT_GE(v[2][n], low) << "sample " << n;
                    ASSERT_LE(v[2][n], high) << "sample " << n;
                    if (v[2][n] != v[1][n]) ++mixed;
                }
                EXPECT_GT(mixed, fade / 2);
                for (size_t n = fade; n < v[2].size(); ++n) {
                    ASSERT_EQ(v[2][n], v[1][n]) << "sample " << n << ": after the fade";
                }
            }
        }
    }
}

// Between constant tables the output is the weight itself: exactly the old
// value before, strictly between for the fade's samples, falling all the way,
// exactly the new value after. The length is the time at the instance's rate,
// to the nearest sample, across vectors of any size. The old points of a
// refresh that changed the count are read with their own count.
TEST_F(crossfade_test, FadeLastsItsTimeInSamplesForATableOrNewPoints) {
    struct length_case {
        double ms;
        double rate;
        int32_t vector_size;
        int64_t samples;  // ms * rate / 1000, to the nearest
    };
    const length_case lengths[] = {
        {1.5, 44100.0, 64, 66},  {1.0, 44100.0, 5, 44}, {0.5, 48000.0, 7, 24},
        {0.01, 48000.0, 1, 0},   {3.0, 96000.0, 64, 288},
    };
    enum class change { another_table, new_points, new_count };
    const std::pair<change, const char*> changes[] = {
        {change::another_table, "another table"},
        {change::new_points, "new points"},
        {change::new_count, "new points of another count"}};
    for (const auto& [kind, what] : changes) {
        for (const length_case& c : lengths) {
            SCOPED_TRACE(testing::Message() << what << ", " << c.ms << " ms at " << c.rate
                                            << " Hz, vectors of " << c.vector_size);
            free_objects();
            host_set_samplerate(c.rate);
            host_set_vector_size(c.vector_size);
            oscillator* x = make_constant("old", 0.25f, c.ms);
            // A window to the end of the buffer takes its new length.
            if (kind == change::new_count) send(x, 0, "set", atoms("old", 0, -1));
            dsp_on();
            record(x, 10);
            if (kind == change::another_table) {
                make_buffer("new", 1, std::vector<float>(5, -0.75f));
                send(x, 0, "set", atoms("new", 0, 5));
            } else if (kind == change::new_points) {
                make_buffer("old", 1, std::vector<float>(8, -0.75f));
                send(x, 0, "set", atoms("old", 0, 8));
            } else {
                make_buffer("old", 1, std::vector<float>(12, -0.75f));
                send(x, 0, "set", atoms("old", 0, -1));
            }
            const std::vector<double> v = record(x, static_cast<size_t>(c.samples) + 100);
            double previous = 0.25;
            for (int64_t n = 0; n < c.samples; ++n) {
                ASSERT_LT(v[n], previous) << "sample " << n;
                ASSERT_GT(v[n], -0.75) << "sample " << n;
                previous = v[n];
            }
            for (size_t n = c.samples; n < v.size(); ++n) ASSERT_EQ(v[n], -0.75) << n;
            const int32_t points = kind == change::new_count ? 12 : 8;
            EXPECT_EQ(x->table->size, kind == change::another_table ? 5 : points);
        }
    }
}

// A request during a fade waits for its end, and the latest one wins: from
// 0.5 towards 0.25, while -0.25 and then -0.75 are asked for, one vector
// apart; the second fade, to -0.75, starts at the first vector after the
// first fade ended.
TEST_F(crossfade_test, RequestsDuringAFadeWaitAndTheLatestWins) {
    oscillator* x = make_constant("start", 0.5f, 4.0);  // 176.4: 176 samples
    make_buffer("second", 1, std::vector<float>(8, 0.25f));
    make_buffer("third", 1, std::vector<float>(8, -0.25f));
    make_buffer("fourth", 1, std::vector<float>(8, -0.75f));
    dsp_on();
    record(x, 64);
    send(x, 0, "set", atoms("second", 0, 8));
    std::vector<double> v = record(x, 64);
    send(x, 0, "set", atoms("third", 0, 8));
    std::vector<double> more = record(x, 64);
    v.insert(v.end(), more.begin(), more.end());
    send(x, 0, "set", atoms("fourth", 0, 8));
    more = record(x, 700);
    v.insert(v.end(), more.begin(), more.end());

    // First fade: samples 0 to 175, then 0.25 to the end of that vector (191).
    for (int64_t n = 0; n < 176; ++n) ASSERT_GT(v[n], 0.25) << n;
    for (int64_t n = 176; n < 192; ++n) ASSERT_EQ(v[n], 0.25) << n;
    for (int64_t n = 192; n < 192 + 176; ++n) ASSERT_LT(v[n], 0.25) << n;
    for (size_t n = 192 + 176; n < v.size(); ++n) ASSERT_EQ(v[n], -0.75) << n;
    // A step is the weight's step, at most 1.5 / 177, times the distance
    // faded over, at most 1.0 (from 0.25 to -0.75).
    const double largest_step = 1.5 / 177.0 + 1e-12;
    for (size_t n = 1; n < v.size(); ++n) {
        ASSERT_LE(std::fabs(v[n] - v[n - 1]), largest_step) << "sample " << n;
    }
}

// A "reset" posted during a fade is taken at the next vector by both tables:
// between opposite tables at one position the fade is the old signal times
// 1 - 2w, so its ratio to an instance that never switched falls steadily from
// 1 to -1 across the reset; an old table left at its own position breaks it.
TEST_F(crossfade_test, ResetDuringAFadeMovesBothTables) {
    make_buffer("up", 1, eight_point_sine(1.0f));
    make_buffer("down", 1, eight_point_sine(-1.0f));
    oscillator* fading = make_osc();
    oscillator* kept = make_osc();
    for (oscillator* x : {fading, kept}) {
        send(x, 0, "set", atoms("up", 0, 8));
        set_attr(x, "frequency", atoms(300.0));
    }
    set_attr(fading, "crossfade", atoms(10.0));  // 441 samples
    dsp_on();
    record_all({fading, kept}, 64);
    send(fading, 0, "set", atoms("down", 0, 8));
    std::vector<std::vector<double>> v = record_all({fading, kept}, 128);
    for (oscillator* x : {fading, kept}) send(x, 0, "reset", atoms(0.375));
    const std::vector<std::vector<double>> after = record_all({fading, kept}, 256);
    for (size_t i = 0; i < v.size(); ++i) v[i].insert(v[i].end(), after[i].begin(), after[i].end());

    double last_ratio = 1.0;
    for (size_t n = 0; n < v[0].size(); ++n) {
        if (std::fabs(v[1][n]) < 0.2) continue;
        const double ratio = v[0][n] / v[1][n];
        ASSERT_LE(ratio, last_ratio + 1e-9) << "sample " << n;
        ASSERT_GE(ratio, -1.0 - 1e-9) << "sample " << n;
        last_ratio = ratio;
    }
    EXPECT_LT(last_ratio, 0.0) << "past the fade's middle";
}

// A chain build or "dspstate" 0 ends a fade at once: the next vector plays
// the new table alone, and nothing the fade held stays behind (the leak
// checker sees to that).
TEST_F(crossfade_test, ChainBuildAndAudioOffEndAFadeAtOnce) {
    for (bool audio_off : {false, true}) {
        SCOPED_TRACE(audio_off ? "dspstate 0" : "chain built again");
        free_objects();
        oscillator* x = make_constant("before", 0.5f, 100.0);
        make_buffer("after", 1, std::vector<float>(8, -0.5f));
        dsp_on();
        record(x, 64);
        send(x, 0, "set", atoms("after", 0, 8));
        const std::vector<double> fading = record(x, 64);
        ASSERT_GT(fading.back(), -0.5) << "fading still";
        if (audio_off) host_dsp_off();
        dsp_on();
        EXPECT_TRUE(same_samples(record(x, 128), std::vector<double>(128, -0.5), 0.0));
    }
}

// Changes that are not table changes are not faded, and with the time back at
// 0 a switch is instant again: the instance with a crossfade plays exactly
// what one without plays.
TEST_F(crossfade_test, OtherChangesAreNotFaded) {
    make_buffer("up", 1, eight_point_sine(1.0f));
    make_buffer("other", 1, eight_point_sine(-1.0f));
    oscillator* fading = make_osc();
    oscillator* instant = make_osc();
    for (oscillator* x : {fading, instant}) {
        send(x, 0, "set", atoms("up", 0, 8));
        set_attr(x, "frequency", atoms(300.0));
    }
    set_attr(fading, "crossfade", atoms(10.0));
    dsp_on();
    record_all({fading, instant}, 64);
    struct change {
        const char* what;
        const char* selector;
        std::vector<atom> args;
        bool attribute;
    };
    const change changes[] = {
        {"frequency", "frequency", atoms(523.25), true},
        {"phase", "phase", atoms(0.4), true},
        {"reset", "reset", atoms(0.75), false},
        {"the same window again", "set", atoms("up", 0, 8), false},
        {"crossfade back to 0", "crossfade", atoms(0.0), true},
        {"then another table", "set", atoms("other", 0, 8), false},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        for (oscillator* x : {fading, instant}) {
            if (c.attribute && std::string(c.selector) == "crossfade" && x == instant) continue;
            if (c.attribute) {
                set_attr(x, c.selector, c.args);
            } else {
                send(x, 0, c.selector, c.args);
            }
        }
        const std::vector<std::vector<double>> v = record_all({fading, instant}, 600);
        EXPECT_TRUE(same_samples(v[0], v[1], 0.0));
    }
}

// The old table stays alive until the fade ends, held by the fade even when
// the instance was its last holder and the main thread has had its turn;
// then it goes back and is freed at the next turn.
TEST_F(crossfade_test, OldTableIsHeldUntilTheFadeEnds) {
    oscillator* x = make_constant("only", 0.5f, 10.0);  // 441 samples
    make_buffer("next", 1, std::vector<float>(8, -0.5f));
    dsp_on();
    symbol* key = table_key_for(gensym("only"), 0, 8);
    ASSERT_NE(table_peek(key), nullptr);
    send(x, 0, "set", atoms("next", 0, 8));
    record(x, 64 * 3);
    host_idle();
    EXPECT_NE(table_peek(key), nullptr) << "held by the fade";
    record(x, 64 * 5);
    host_idle();
    EXPECT_EQ(table_peek(key), nullptr) << "freed once the fade ended";
}

// The mix takes four samples a step where the processor can: the same bits
// as one by one, at every vector size and position within a fade.
TEST_F(crossfade_test, MixIsTheSameOnEveryPath) {
    if (!kernel_path_available(kernel_path::avx2)) GTEST_SKIP() << "one path only";
    make_buffer("up", 1, eight_point_sine(1.0f));
    auto render = [&](kernel_path path, int32_t vector_size) {
        kernel_path_force(path);
        free_objects();
        host_set_vector_size(vector_size);
        oscillator* x = make_osc();
        set_attr(x, "frequency", atoms(441.0));
        set_attr(x, "crossfade", atoms(3.0));
        dsp_on();
        record(x, 70);
        send(x, 0, "set", atoms("up", 0, 8));
        return record(x, 200);
    };
    const kernel_path chosen = kernel_path_current();
    for (int32_t vector_size : {1, 6, 64}) {
        SCOPED_TRACE(testing::Message() << "vectors of " << vector_size);
        const std::vector<double> plain = render(kernel_path::portable, vector_size);
        const std::vector<double> wide = render(kernel_path::avx2, vector_size);
        EXPECT_TRUE(same_samples(wide, plain, 0.0));
    }
    kernel_path_force(chosen);
}

}  // namespace

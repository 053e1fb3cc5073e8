// The playback modes switched on the main thread while every kind of routine
// runs on a free-running audio thread, with the window refreshed and new
// copies and 4-point records swapped in meanwhile. The ThreadSanitizer build
// runs this too: the sharing of the modes, the copies and the records must be
// free of data races.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/module/dsp_fixture.h"

namespace {

class modes_threads_test : public dsp_fixture {};

std::vector<float> wave(int32_t points, uint32_t seed) {
    std::vector<float> s(static_cast<size_t>(points));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& v : s) v = value(random);
    return s;
}

TEST_F(modes_threads_test, ModesSwitchedWhileAudioRuns) {
    make_buffer("modes_threads", 1, wave(1024, 1));
    std::vector<oscillator*> all;
    for (int i = 0; i < 5; ++i) {
        oscillator* x = make_osc(atoms(440.0, "@buffer", "modes_threads"));
        ASSERT_NE(x, nullptr);
        all.push_back(x);
    }
    feed(all[1], 0, {500.0, 9000.0});
    feed(all[2], 1, {0.25, 0.5});
    feed(all[3], 0, {500.0});
    feed(all[3], 1, {0.75, -0.5});
    feed(all[4], 1, {0.1, 0.2, 0.4});
    set_attr(all[4], "frequency", atoms(0.0));
    dsp_on();
    host_audio_start();

    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 5);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    uint32_t seed = 2;
    while (std::chrono::steady_clock::now() < end) {
        for (oscillator* x : all) {
            switch (pick(random)) {
                case 0: set_attr(x, "antialias", atoms(1)); break;
                case 1: set_attr(x, "antialias", atoms(0)); break;
                case 2: set_attr(x, "interpolation", atoms("cubic")); break;
                case 3: set_attr(x, "interpolation", atoms("linear")); break;
                case 4:
                    if (x != all[4]) set_attr(x, "frequency", atoms(50.0 + 100.0 * pick(random)));
                    break;
                default:
                    host_buffer_set("modes_threads", 1, wave(1024, seed++));
                    send(x, 0, "setall", atoms("modes_threads"));
                    break;
            }
        }
        host_idle();
    }
    for (oscillator* x : all) {
        set_attr(x, "antialias", atoms(1));
        set_attr(x, "interpolation", atoms("cubic"));
    }
    const int64_t start = host_vectors_done();
    while (host_vectors_done() < start + 3) host_idle();
    host_audio_stop();

    for (oscillator* x : all) {
        ASSERT_NE(x->table, nullptr);
#if defined(ORVIX_HAVE_FFTW)
        EXPECT_NE(wavetable_current(x->table)->copies, nullptr);
#endif
        EXPECT_NE(table_points_cubic(wavetable_current(x->table)), nullptr);
        for (double v : outlet(x)) EXPECT_TRUE(std::isfinite(v));
    }
}

}  // namespace

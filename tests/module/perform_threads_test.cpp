// The parameters and "reset" changed on the main thread while every kind of
// routine runs on a free-running audio thread. The ThreadSanitizer build runs
// this too: the sharing must be free of data races. Afterwards the last
// change of each kind must have taken effect: none is lost or overwritten.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/module/dsp_fixture.h"

namespace {

class perform_threads_test : public dsp_fixture {
protected:
    // Lets the audio thread finish at least two more whole vectors.
    static void let_audio_run() {
        const int64_t start = host_vectors_done();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host_vectors_done() < start + 3 && std::chrono::steady_clock::now() < deadline) {
            host_idle();
        }
        ASSERT_GE(host_vectors_done(), start + 3) << "the audio thread stalled";
    }
};

TEST_F(perform_threads_test, ParameterChangesDuringAudioAreNeverLost) {
    oscillator* still = make_osc();  // frequency 0: its position is the last reset
    oscillator* scalar = make_osc();
    oscillator* freq = make_osc();
    oscillator* both = make_osc();
    oscillator* phase = make_osc();
    ASSERT_TRUE(still && scalar && freq && both && phase);
    feed(freq, 0, {500.0});
    feed(both, 0, {500.0});
    feed(both, 1, {0.25, 0.5});
    feed(phase, 1, {0.75, -0.5});
    const std::vector<oscillator*> all = {still, scalar, freq, both, phase};
    dsp_on();
    host_audio_start();

    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
        for (oscillator* x : all) {
            if (x != still) set_attr(x, "frequency", atoms(value(random) * 3000.0));
            set_attr(x, "phase", atoms(value(random)));
            send(x, 0, "reset", atoms(value(random)));
        }
        host_idle();
    }

    // The last reset of the still instance holds once the audio thread has
    // taken it, also against the write-back of a call it met half way.
    send(still, 0, "reset", atoms(0.125));
    // A setter that ran during a call wins that call's write-back; later
    // calls store the signal's frequency again.
    set_attr(freq, "frequency", atoms(777.0));
    let_audio_run();
    host_audio_stop();

    EXPECT_EQ(still->position, 0.125);
    EXPECT_EQ(still->phase_offset, 0.125 * 16384.0);
    EXPECT_EQ(freq->frequency, 500.0);
    for (oscillator* x : all) {
        EXPECT_TRUE(std::isfinite(x->position)) << x->position;
        EXPECT_GE(x->phase, 0.0);
        EXPECT_LT(x->phase, 1.0);
    }
}

}  // namespace

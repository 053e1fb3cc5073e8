// The host's objects while audio runs free: numbers and ramps sent from the
// main thread reach the audio thread whole (the ThreadSanitizer build checks
// the hand-over), and the last one sent is the one that stays.
#include <cmath>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

atom number(double value) {
    atom a{};
    atom_setfloat(&a, value);
    return a;
}

TEST(ObjectsThreads, NumbersAndRampsSentWhileAudioRunsAreTakenWhole) {
    start_runner_host(48000.0, 16);
    object* env = host_new_object("line~", {});
    object* gain = host_new_object("*~", {number(1.0)});
    object* offset = host_new_object("+~", {});
    object* ramp = host_new_object("phasor~", {number(100.0)});
    ASSERT_TRUE(env && gain && offset && ramp);
    ASSERT_TRUE(host_connect(env, 0, gain, 0));
    ASSERT_TRUE(host_connect(ramp, 0, offset, 1));
    ASSERT_TRUE(host_dsp_on());

    host_audio_start();
    for (int i = 0; i < 2000; ++i) {
        const double target = (i % 7) * 0.25;
        ASSERT_TRUE(host_send(env, 0, "list", {number(target), number(i % 3)}));
        ASSERT_TRUE(host_send(gain, 1, "float", {number(i % 5 - 2.0)}));
        ASSERT_TRUE(host_send(offset, 0, "float", {number(i)}));
        ASSERT_TRUE(host_send(ramp, 0, "float", {number(50.0 + i)}));
        host_idle();
    }
    // The last requests: a ramp of 2 ms to 3, a gain of 0.5.
    ASSERT_TRUE(host_send(env, 0, "list", {number(3.0), number(2.0)}));
    ASSERT_TRUE(host_send(gain, 1, "float", {number(0.5)}));
    host_audio_stop();
    host_run_vectors(10);  // 160 samples: past the 96 of the ramp

    const double* line_out = host_outlet_vector(env, 0);
    const double* gain_out = host_outlet_vector(gain, 0);
    const double* offset_out = host_outlet_vector(offset, 0);
    ASSERT_TRUE(line_out && gain_out && offset_out);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(line_out[i], 3.0);
        EXPECT_EQ(gain_out[i], 1.5);
        // 1999 plus a phase within half a unit in the last place of 1 rounds to 2000.
        EXPECT_TRUE(offset_out[i] >= 1999.0 && offset_out[i] <= 2000.0) << offset_out[i];
    }
    host_quit();
}

}  // namespace
}  // namespace runner_test

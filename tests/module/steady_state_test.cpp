// In steady state (no binding pending) the audio routines allocate nothing:
// many vectors on the audio thread leave its allocation counters unchanged.
// One test per kind of routine.
#include <cstdint>
#include <string>
#include <vector>

#include "object/routines.h"
#include "tests/module/dsp_fixture.h"

namespace {

struct steady_case {
    const char* name;
    bool frequency_signal;
    bool phase_signal;
    int32_t vector_size;
    double frequency;
};

class steady_state_test : public dsp_fixture,
                          public ::testing::WithParamInterface<steady_case> {};

TEST_P(steady_state_test, ManyVectorsMakeNoAllocationOnTheAudioThread) {
    const steady_case& c = GetParam();
    make_buffer("wave", 1, std::vector<float>{0.0f, 1.0f, 0.0f, -1.0f});
    host_set_vector_size(c.vector_size);
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    set_attr(x, "frequency", atoms(c.frequency));
    set_attr(x, "phase", atoms(0.1));
    if (c.frequency_signal) feed(x, 0, {440.0, -880.0, 50000.0});
    if (c.phase_signal) feed(x, 1, {0.25, -1.5, 0.7});
    dsp_on();
    // A selection bound in the chain first, so the table is a buffer table
    // and the binding's own allocation is behind us.
    send(x, 0, "set", atoms("wave", 0, -1));
    host_run_vectors(2);
    ASSERT_EQ(x->prepared, nullptr);

    const memory_counters before = memory_get_counters(THREAD_AUDIO);
    host_run_vectors(500);
    const memory_counters after = memory_get_counters(THREAD_AUDIO);
    EXPECT_EQ(after.new_calls, before.new_calls);
    EXPECT_EQ(after.free_calls, before.free_calls);
    EXPECT_EQ(after.failed_calls, before.failed_calls);
    EXPECT_GE(host_vectors_done(), 502);
}

const steady_case cases[] = {
    {"scalar", false, false, 3, 440.0},
    {"unrolled4", false, false, 64, 440.0},
    {"freq_signal", true, false, 64, 440.0},
    {"freq_phase_signals", true, true, 64, 440.0},
    {"phase_signal", false, true, 64, 440.0},
    {"phase_lookup", false, true, 64, 0.0},
};

INSTANTIATE_TEST_SUITE_P(routines, steady_state_test, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<steady_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// Joining the audio chain ("dsp64") and leaving it ("dspstate" 0): the
// routine each connection and vector size gets, the restart of the position,
// the binding, the rate change, and the reference given back.
#include <cmath>
#include <cstdint>
#include <vector>

#include "object/routines.h"
#include "object/setup.h"
#include "records/symbols.h"
#include "tables/cache.h"
#include "tests/module/dsp_fixture.h"

namespace {

class setup_test : public dsp_fixture {};

TEST_F(setup_test, RoutineFollowsConnectedInletsAndLargestVectorSize) {
    struct row {
        bool frequency_signal;
        bool phase_signal;
        int32_t vector_size;
        perform_routine expected;
        const char* reason;
    };
    const row rows[] = {
        {true, true, 64, routine_of(perform_freq_phase_signals), "both signals"},
        {true, true, 1, routine_of(perform_freq_phase_signals), "both signals, any size"},
        {true, false, 64, routine_of(perform_freq_signal), "frequency signal"},
        {true, false, 2, routine_of(perform_freq_signal), "frequency signal, any size"},
        {false, true, 64, routine_of(perform_phase_signal), "phase signal"},
        {false, true, 3, routine_of(perform_phase_signal), "phase signal, any size"},
        {false, false, 64, routine_of(perform_unrolled4), "no signal, 64"},
        {false, false, 4, routine_of(perform_unrolled4), "no signal, 4: the smallest unrolled"},
        {false, false, 3, routine_of(perform_scalar), "no signal, 3: plain"},
        {false, false, 2, routine_of(perform_scalar), "no signal, 2"},
        {false, false, 1, routine_of(perform_scalar), "no signal, 1"},
    };
    for (const row& c : rows) {
        free_objects();
        host_set_vector_size(c.vector_size);
        oscillator* x = make_osc();
        ASSERT_NE(x, nullptr);
        if (c.frequency_signal) feed(x, 0, {440.0});
        if (c.phase_signal) feed(x, 1, {0.25});
        dsp_on();
        EXPECT_EQ(host_object_routine(as_object(x)), c.expected) << c.reason;
    }
}

TEST_F(setup_test, ChainBuildRestartsPositionAndBinds) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    wavetable* default_table = table_peek(no_buffer_symbol());
    ASSERT_NE(default_table, nullptr);
    set_attr(x, "frequency", atoms(440.0));
    send(x, 0, "reset", atoms(0.5));  // out of the chain: written at once
    ASSERT_EQ(x->position, 0.5);
    const int32_t count_before = default_table->refcount;

    dsp_on();
    EXPECT_EQ(x->dsp_active, 1);
    EXPECT_EQ(x->position, 0.0) << "every chain build starts the phase again";
    EXPECT_EQ(x->table, default_table);
    EXPECT_EQ(x->table_key, no_buffer_symbol());
    EXPECT_EQ(default_table->refcount, count_before + 1) << "the binding holds a reference";
    EXPECT_NEAR(x->increment, 163.46848072562358, 1e-12) << "440 x 16384 / 44100, by hand";
    EXPECT_EQ(x->phase_offset, 0.5 * 16384.0);

    // A second build at the same rate binds again and keeps one reference.
    dsp_on();
    EXPECT_EQ(default_table->refcount, count_before + 1);
}

TEST_F(setup_test, ResetPostedBeforeAChainBuildIsSuperseded) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    dsp_on();
    send(x, 0, "reset", atoms(0.5));  // in the chain: posted for the next call
    dsp_on();                          // the rebuild restarts at 0 instead
    host_run_vectors(1);
    const wavetable* t = x->table;
    ASSERT_NE(t, nullptr);
    // The reset still set the phase (0.5 turns, 8192 positions). Frequency 0:
    // every sample is the lookup at 8192 + 0, point 8192 itself; the posted
    // position 0.5 would read between points 8192 and 8193.
    const std::vector<double> out = outlet(x);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(same_samples(out, std::vector<double>(out.size(), t->points[2 * 8192]), 0.0));
    EXPECT_EQ(x->position, 0.0);
}

TEST_F(setup_test, RateChangeTakesOverTheRateAndReappliesTheFrequency) {
    oscillator* x = make_osc();  // created at 44100 Hz
    ASSERT_NE(x, nullptr);
    set_attr(x, "frequency", atoms(30000.0));  // folded at 44100, not at 96000
    host_set_samplerate(96000.0);
    dsp_on();
    EXPECT_EQ(x->samplerate, 96000.0);
    EXPECT_EQ(x->samplerate_inv, 1.0 / 96000.0);
    EXPECT_EQ(x->nyquist, 48000.0);
    EXPECT_EQ(x->increment, (30000.0 * 16384.0) * (1.0 / 96000.0));
    EXPECT_EQ(x->frequency, 30000.0);

    // An unchanged rate leaves the fields alone.
    x->nyquist = 48000.0 + 1.0;  // a marker no recomputation would leave
    dsp_on();
    EXPECT_EQ(x->nyquist, 48001.0);
}

TEST_F(setup_test, DspStateZeroGivesBackTheTable) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    wavetable* default_table = table_peek(no_buffer_symbol());
    ASSERT_NE(default_table, nullptr);
    dsp_on();
    const int32_t count_in_chain = default_table->refcount;
    host_dsp_off();
    EXPECT_EQ(x->dsp_active, 0);
    EXPECT_EQ(x->table, nullptr);
    EXPECT_EQ(x->table_key, nullptr);
    EXPECT_EQ(default_table->refcount, count_in_chain - 1);
    EXPECT_EQ(table_peek(no_buffer_symbol()), default_table) << "the default table stays";

    // A nonzero state changes nothing; a second 0 releases nothing more.
    dsp_on();
    const int32_t count_again = default_table->refcount;
    osc_dspstate(x, 1);
    EXPECT_EQ(x->table, default_table);
    EXPECT_EQ(x->dsp_active, 1);
    osc_dspstate(x, 0);
    osc_dspstate(x, 0);
    EXPECT_EQ(default_table->refcount, count_again - 1);
}

}  // namespace

// Creating and destroying "orvix~" instances: the fields of a new instance,
// its inlets and outlet, its rate fields, and the table references that
// creation takes and destruction gives back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object/setup.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

bool disabled(oscillator* x, const char* attribute) {
    return object_attr_getdisabled(x, gensym(attribute)) != 0;
}

// Every instance a test creates is tracked in made_, so one left alive by a failed assertion is
// still destroyed in TearDown.
class lifecycle_test : public ::testing::Test {
protected:
    // The rate is set before each test because one test changes it. If the assertion on the
    // default table fails, the test body is skipped but TearDown still runs.
    void SetUp() override {
        module_env_start();
        host_set_samplerate(44100.0);
        default_table_ = table_peek(no_buffer_symbol());
        ASSERT_NE(default_table_, nullptr) << "ext_main built no default table";
    }

    // DSP goes off before the remaining instances are destroyed, and the buffer they name goes
    // last. Instances already passed to destroy() are no longer in made_, so none is freed twice.
    void TearDown() override {
        host_dsp_off();
        for (oscillator* x : made_) host_free_object(as_object(x));
        host_buffer_free("wave");
        host_set_samplerate(44100.0);
    }

    // A failed creation returns null and is not recorded, so TearDown has no null to free.
    oscillator* make(const std::vector<atom>& args = {}) {
        oscillator* x = new_osc(args);
        if (x) made_.push_back(x);
        return x;
    }

    // Destroys one of the instances this fixture made.
    void destroy(oscillator* x) {
        // Forgotten before it is freed; otherwise TearDown would free the same pointer again.
        std::erase(made_, x);
        host_free_object(as_object(x));
    }

    // One channel of 1024 samples. A failed assertion here returns only from this helper, and the
    // calling test carries on.
    static void make_wave() {
        std::string error;
        ASSERT_TRUE(host_buffer_set("wave", 1, std::vector<float>(1024, 0.5f), &error)) << error;
    }

    // Borrowed from table_peek, which adds no reference, so the counts read through it are not
    // shifted by the fixture.
    wavetable* default_table_ = nullptr;
    std::vector<oscillator*> made_;
};

TEST_F(lifecycle_test, NewInstanceStartsOnTheDefaultTable) {
    oscillator* x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->frequency, 0.0);
    EXPECT_EQ(x->increment, 0.0);
    EXPECT_EQ(x->phase, 0.0);
    EXPECT_EQ(x->phase_offset, 0.0);
    EXPECT_EQ(x->position, 0.0);
    EXPECT_EQ(x->buffer_offset, 0);
    EXPECT_EQ(x->buffer_sizeinsamps, 0);
    EXPECT_EQ(x->buffer, no_buffer_symbol());
    EXPECT_EQ(x->table, default_table_);
    // The table is set while its key stays null: the reference to the default table is held but
    // not recorded.
    EXPECT_EQ(x->table_key, nullptr);
    EXPECT_EQ(x->dsp_active, 0);
    EXPECT_EQ(x->prepared, nullptr);
    EXPECT_EQ(x->reload_pending, 0);

    // The window attributes mean nothing until a buffer is named.
    EXPECT_TRUE(disabled(x, "buffer_offset"));
    EXPECT_TRUE(disabled(x, "buffer_sizeinsamps"));
    EXPECT_FALSE(disabled(x, "frequency"));
    EXPECT_FALSE(disabled(x, "phase"));
    EXPECT_FALSE(disabled(x, "buffer"));

    EXPECT_EQ(host_inlet_count(as_object(x)), 2);
    EXPECT_EQ(host_signal_inlet_count(as_object(x)), 2);
    EXPECT_EQ(host_outlet_count(as_object(x)), 1);
    EXPECT_EQ(host_signal_outlet_count(as_object(x)), 1);
}

TEST_F(lifecycle_test, RateFieldsComeFromTheHostRateAtCreation) {
    // The host hands its rate over in single precision; 22050.3 is not a float.
    const double rates[] = {44100.0, 48000.0, 96000.0, 22050.3};
    for (double rate : rates) {
        host_set_samplerate(rate);
        oscillator* x = make();
        ASSERT_NE(x, nullptr);
        // Repeats the host's narrowing so the comparisons can be exact: 22050.3 becomes
        // 22050.30078125, while 44100 passes through unchanged.
        const double widened = static_cast<double>(static_cast<float>(rate));
        EXPECT_EQ(x->samplerate, widened) << "rate " << rate;
        EXPECT_EQ(x->samplerate_inv, 1.0 / widened) << "rate " << rate;
        EXPECT_EQ(x->nyquist, widened * 0.5) << "rate " << rate;
    }
}

TEST_F(lifecycle_test, EachInstanceHoldsOneUnrecordedDefaultReference) {
    // Counts are compared with this starting value, not a fixed number, because instances
    // destroyed in earlier tests leave their references on the default table.
    const int32_t before = default_table_->refcount;
    constexpr int k = 5;
    std::vector<oscillator*> instances;
    for (int i = 0; i < k; ++i) instances.push_back(make());
    EXPECT_EQ(default_table_->refcount, before + k);
    for (oscillator* x : instances) destroy(x);
    // Those references were never recorded in table_key: nothing is released.
    EXPECT_EQ(default_table_->refcount, before + k);
    EXPECT_EQ(table_peek(no_buffer_symbol()), default_table_);
}

TEST_F(lifecycle_test, DestroyingTheLastHolderFreesABufferTable) {
    make_wave();
    oscillator* a = make(atoms("wave"));
    oscillator* b = make(atoms("wave"));
    std::string error;
    ASSERT_TRUE(host_dsp_on(&error)) << error;
    // Offset 0 and size 0 match the window of instances created with only a buffer name, so both
    // share this key and one table with a count of 2.
    symbol* key = table_key_for(gensym("wave"), 0, 0);
    ASSERT_EQ(a->table_key, key);
    ASSERT_EQ(b->table_key, key);
    ASSERT_NE(table_peek(key), nullptr);
    EXPECT_EQ(table_peek(key)->refcount, 2);

    destroy(a);
    ASSERT_NE(table_peek(key), nullptr);
    EXPECT_EQ(table_peek(key)->refcount, 1);
    destroy(b);
    EXPECT_EQ(table_peek(key), nullptr) << "the last reference did not free the table";
}

TEST_F(lifecycle_test, DestroyingAfterLeavingTheChainReleasesNothingMore) {
    make_wave();
    oscillator* a = make(atoms("wave"));
    oscillator* b = make(atoms("wave"));
    std::string error;
    ASSERT_TRUE(host_dsp_on(&error)) << error;
    symbol* key = table_key_for(gensym("wave"), 0, 0);
    ASSERT_NE(table_peek(key), nullptr);
    ASSERT_EQ(table_peek(key)->refcount, 2);
    // Taken before a leaves the chain, so the last check covers both leaving and destruction:
    // neither may change the default table's count.
    const int32_t default_count = default_table_->refcount;

    // Called directly on a, so the host's DSP stays on and b keeps its reference. The count drops
    // from 2 to 1 here; a second release in destroy(a) would take it to 0 and free the table b
    // still uses.
    osc_dspstate(a, 0);  // a alone leaves the chain: its reference goes
    ASSERT_EQ(a->table_key, nullptr);
    ASSERT_EQ(table_peek(key)->refcount, 1);
    destroy(a);
    ASSERT_NE(table_peek(key), nullptr) << "b's table was freed under it";
    EXPECT_EQ(b->table_key, key);
    EXPECT_EQ(table_peek(key)->refcount, 1);
    EXPECT_EQ(default_table_->refcount, default_count);
}

}  // namespace

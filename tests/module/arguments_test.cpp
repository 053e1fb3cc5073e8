// Positional creation arguments: every accepted shape, the limits of the
// grammar, offsets from any number, and attribute pairs applied after them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/symbols.h"
#include "tables/cache.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

// Each row of a table gives creation atoms and the state an oscillator must show right after
// creation, with no audio chain running. The fixture sets the sample rate and a buffer named
// mybuf, and looks up the table used without a buffer, which the checks compare against. One test
// creates an oscillator per row and compares its numbers, its selection request and its table; the
// other passes a frequency that is refused and checks that the remaining atoms still take effect.
// Created oscillators stay alive until teardown frees them.
constexpr double inf = std::numeric_limits<double>::infinity();
// The two ends that out-of-range offsets clamp to: 1e300 becomes int64_max and minus infinity
// becomes int64_min.
constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();

// One row: the atoms to create with and the values expected afterwards. The expected offset
// depends on buffer too, because a request rewrites it: -5 alone stays -5, but -5 with a name ends
// as 0.
struct shape_case {
    const char* reason;
    std::vector<atom> args;
    double frequency;
    double phase;
    int64_t offset;      // buffer_offset once creation is over
    const char* buffer;  // the name a selection request chose, or null for none
};

// Built at run time: atoms need the host's symbols.
std::vector<shape_case> shape_cases() {
    // Offsets pass through two stages. The number is first truncated and clamped to 64 bits; a
    // request then reads the low 32 bits as a signed value and stores 0 if that is negative. So
    // 2^32 + 100 gives 100, while 2^31 + 5 reads as -2147483643 and gives 0.
    return {
        // The accepted shapes (S a symbol, F a number, x anything).
        {"none", {}, 0, 0, 0, nullptr},
        {"F", atoms(220.0), 220, 0, 0, nullptr},
        {"F F", atoms(220.0, 0.25), 220, 0.25, 0, nullptr},
        {"F F F", atoms(220.0, 0.25, 100.0), 220, 0.25, 100, nullptr},
        {"F F F F: the 4th number is not used", atoms(220.0, 0.25, 100.0, 7.0), 220, 0.25, 100,
         nullptr},
        {"S", atoms("mybuf"), 0, 0, 0, "mybuf"},
        {"S x", atoms("mybuf", 220.0), 220, 0, 0, "mybuf"},
        {"S x x", atoms("mybuf", 220.0, 0.25), 220, 0.25, 0, "mybuf"},
        {"S x x x", atoms("mybuf", 220.0, 0.25, 100.0), 220, 0.25, 100, "mybuf"},
        {"F S", atoms(220.0, "mybuf"), 220, 0, 0, "mybuf"},
        {"F S x", atoms(220.0, "mybuf", 0.25), 220, 0.25, 0, "mybuf"},
        {"F S x x", atoms(220.0, "mybuf", 0.25, 100.0), 220, 0.25, 100, "mybuf"},
        {"F F S", atoms(220.0, 0.25, "mybuf"), 220, 0.25, 0, "mybuf"},
        {"F F S x", atoms(220.0, 0.25, "mybuf", 100.0), 220, 0.25, 100, "mybuf"},
        {"F F F S", atoms(220.0, 0.25, 100.0, "mybuf"), 220, 0.25, 100, "mybuf"},
        {"integers count as numbers", atoms(220, 0, 100, "mybuf"), 220, 0, 100, "mybuf"},

        // Limits of the grammar.
        {"the 5th atom is never examined", atoms(1.0, 2.0, 3.0, 4.0, "mybuf"), 1, 0, 3, nullptr},
        {"a later symbol is read as a number", atoms("mybuf", "other"), 0, 0, 0, "mybuf"},
        {"a symbol in the phase place is a number", atoms("mybuf", 220.0, "other", 100.0), 220,
         0, 100, "mybuf"},

        // Offsets: truncated toward zero, clamped, applied by the request.
        {"2.9 truncates to 2", atoms(220.0, 0.0, 2.9, "mybuf"), 220, 0, 2, "mybuf"},
        {"-2.9 truncates to -2, kept without a request", atoms(220.0, 0.0, -2.9), 220, 0, -2,
         nullptr},
        {"-2.9 with a name: the request stores 0", atoms(220.0, 0.0, -2.9, "mybuf"), 220, 0, 0,
         "mybuf"},
        {"-5 with a name", atoms(440.0, 0.0, -5.0, "mybuf"), 440, 0, 0, "mybuf"},
        {"-5 without a name", atoms(440.0, 0.0, -5.0), 440, 0, -5, nullptr},
        {"NaN is 0", atoms(0.0, 0.0, std::nan("")), 0, 0, 0, nullptr},
        {"+inf clamps", atoms(0.0, 0.0, inf), 0, 0, int64_max, nullptr},
        {"-inf clamps", atoms(0.0, 0.0, -inf), 0, 0, int64_min, nullptr},
        {"1e300 clamps", atoms(0.0, 0.0, 1e300), 0, 0, int64_max, nullptr},
        {"2^63 is just out of range", atoms(0.0, 0.0, 9223372036854775808.0), 0, 0, int64_max,
         nullptr},
        {"-2^63 is in range", atoms(0.0, 0.0, -9223372036854775808.0), 0, 0, int64_min, nullptr},
        {"the request takes the low 32 bits: 2^32 + 100", atoms(0.0, 0.0, 4294967396.0, "mybuf"),
         0, 0, 100, "mybuf"},
        {"the request takes the low 32 bits, signed: 2^31 + 5",
         atoms(0.0, 0.0, 2147483653.0, "mybuf"), 0, 0, 0, "mybuf"},
        {"a clamped offset's low 32 bits are -1", atoms(0.0, 0.0, 1e300, "mybuf"), 0, 0, 0,
         "mybuf"},

        // Attribute pairs come after the positional atoms and win.
        {"attributes alone", atoms("@frequency", 330.0), 330, 0, 0, nullptr},
        {"@frequency wins", atoms(440.0, "@frequency", 880.0), 880, 0, 0, nullptr},
        {"@phase wins", atoms(220.0, 0.25, "@phase", 0.5), 220, 0.5, 0, nullptr},
        {"@buffer_offset after a positional name", atoms(220.0, "mybuf", "@buffer_offset", 64),
         220, 0, 64, "mybuf"},
    };
}

// Shared setup for both tests. A failed assertion leaves a test early, so cleanup sits in
// TearDown, which works from the list of created objects.
class arguments_test : public ::testing::Test {
protected:
    void SetUp() override {
        module_env_start();
        // The rate must be set before an oscillator is created, since the expected increments are
        // worked out for 44100.
        host_set_samplerate(44100.0);
        std::string error;
        // The buffer really exists and has points, so a read count of 0 later shows that creation
        // left it alone rather than found nothing to read.
        ASSERT_TRUE(host_buffer_set("mybuf", 1, std::vector<float>(2048, 0.25f), &error))
            << error;
        // Looked up before a test creates its oscillators, so it can serve as the pointer they are
        // expected to hold.
        default_table_ = table_peek(no_buffer_symbol());
        ASSERT_NE(default_table_, nullptr);
    }

    void TearDown() override {
        for (oscillator* x : made_) host_free_object(as_object(x));
        host_buffer_free("mybuf");
        // Drops what the test logged, because the rejection test compares the whole log with a
        // single message.
        host_take_log();
    }

    wavetable* default_table_ = nullptr;
    // Filled only after the null check, so TearDown has no null pointers to free.
    std::vector<oscillator*> made_;
};

TEST_F(arguments_test, Shapes) {
    // Oscillators of earlier rows are still alive while later ones are created, so the rows also
    // show that instances sharing the default table do not disturb each other's values.
    for (const shape_case& c : shape_cases()) {
        SCOPED_TRACE(c.reason);
        oscillator* x = new_osc(c.args);
        ASSERT_NE(x, nullptr);
        made_.push_back(x);

        EXPECT_EQ(x->frequency, c.frequency);
        EXPECT_EQ(x->phase, c.phase);
        // Through the setters, on the default table.
        EXPECT_DOUBLE_EQ(x->increment, c.frequency * 16384.0 * (1.0 / 44100.0));
        EXPECT_DOUBLE_EQ(x->phase_offset, c.phase * 16384.0);
        EXPECT_EQ(x->buffer_offset, c.offset);

        // A name makes one selection request, recorded but not bound.
        const bool requested = c.buffer != nullptr;
        // Symbols are compared by pointer, which works because gensym returns the same symbol for
        // equal names.
        EXPECT_EQ(x->buffer, requested ? gensym(c.buffer) : no_buffer_symbol());
        EXPECT_EQ(x->buffer_sizeinsamps, 0);
        EXPECT_EQ(x->reload_pending, requested ? 1 : 0);
        EXPECT_EQ(x->prepared, nullptr) << "nothing is prepared out of the chain";
        // The two window attributes are enabled by the request itself, before a buffer is bound: 0
        // means enabled here.
        EXPECT_EQ(object_attr_getdisabled(x, gensym("buffer_offset")), requested ? 0 : 1);
        EXPECT_EQ(object_attr_getdisabled(x, gensym("buffer_sizeinsamps")), requested ? 0 : 1);
        // Even a row with a name still plays the default table and holds no key, since the request
        // is only pending.
        EXPECT_EQ(x->table, default_table_);
        EXPECT_EQ(x->table_key, nullptr);
    }
    // Checked once after the loop, so it covers the rows that name mybuf all together.
    EXPECT_EQ(host_buffer_read_count("mybuf"), 0) << "creation read the buffer";
}

// An infinite frequency is refused with one logged message and leaves the increment at 0, while
// the phase, offset and name that follow it are applied as usual.
TEST_F(arguments_test, RejectedFrequencyDoesNotStopTheRest) {
    oscillator* x = new_osc(atoms(inf, 0.25, 100.0, "mybuf"));
    ASSERT_NE(x, nullptr);
    made_.push_back(x);
    EXPECT_EQ(x->increment, 0.0);
    EXPECT_EQ(x->phase, 0.25);
    EXPECT_EQ(x->buffer_offset, 100);
    EXPECT_EQ(x->buffer, gensym("mybuf"));
    EXPECT_EQ(host_take_log(),
              std::vector<std::string>{"orvix~: cannot set frequency: number is not finite"});
}

}  // namespace

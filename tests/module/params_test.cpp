// The attributes "frequency" and "phase", the message "reset", and numbers
// at both inlets, on the default table (16384 points) at 44100 Hz.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dsp/params.h"
#include "object/param_messages.h"
#include "records/symbols.h"
#include "tables/cache.h"
#include "tests/module/dsp_fixture.h"

namespace {

// Checks how values given as frequency and phase become the fields the audio routines use: the
// increment in table points a sample, and the phase offset in points. The tests set values through
// attributes, messages or frequency_apply, then read the instance's fields directly. Wherever an
// increment of 0 is the expected outcome of a refusal, the tests first make it nonzero, so the 0
// must come from the call under test. Values that may be NaN are compared with samples_match,
// because NaN is not equal to itself. Taking the log empties it, so each count covers only the
// steps since the last take.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double size = 16384.0;

// The increment before any fold, in the setter's order of operations.
double unfolded(double f) { return (f * size) * (1.0 / test_rate); }

// Matches whole lines exactly, prefix included; a longer line that contains the text does not
// count.
bool logged(const std::vector<std::string>& log, const std::string& line) {
    for (const std::string& l : log) {
        if (l == line) return true;
    }
    return false;
}

// The two refusals have different texts so that a test can tell which check came first.
const std::string rate_invalid = "orvix~: cannot set frequency: sample rate is invalid";
const std::string not_finite = "orvix~: cannot set frequency: number is not finite";

class params_test : public dsp_fixture {};

// Up to half the rate the increment is f x 16384 / 44100 points a sample,
// worked out by hand as fractions (to the last digit a double holds).
TEST_F(params_test, FrequencyBelowHalfTheRateSetsTheIncrementUnfolded) {
    const double r = test_rate;
    struct row {
        double f;
        double increment;
        const char* reason;
    };
    const row rows[] = {
        {0.0, 0.0, "zero stands still"},
        {440.0, 163.46848072562358, "below half the rate: 7208960 / 44100"},
        {441.0, 163.84, "a hundredth of the rate: 16384 / 100"},
        {1000.0, 371.51927437641723, "16384000 / 44100"},
        {r / 2, 8192.0, "exactly half the rate: half the table"},
        {-440.0, -163.46848072562358, "negative: read backwards"},
        {-r / 2, -8192.0, "minus half the rate"},
    };
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    for (const row& c : rows) {
        EXPECT_EQ(set_attr(x, "frequency", atoms(c.f)), 0) << c.reason;
        // The tolerance is relative, so the row for 0 Hz allows no error at all.
        EXPECT_NEAR(x->increment, c.increment, 1e-12 * std::fabs(c.increment))
            << "f = " << c.f << ": " << c.reason;
        EXPECT_EQ(x->frequency, c.f) << c.reason;
    }
    EXPECT_TRUE(host_take_log().empty());
}

// Above half the rate, and beyond the rate, the table is read at the alias:
// the increment is that of the alias frequency, modulo the table size, and
// lies within one table, on tables of every size.
TEST_F(params_test, FrequencyAboveHalfTheRateIsReadAtItsAlias) {
    const double r = test_rate;
    struct row {
        double f;
        double alias;  // Hz, worked by hand; negative reads backwards
        const char* reason;
    };
    const row rows[] = {
        {30000.0, 14100.0, "44100 - 30000"},
        {r / 2 + 1.0, r / 2 - 1.0, "just above half the rate"},
        {0.75 * r, 0.25 * r, "three quarters of the rate"},
        {r, 0.0, "the rate itself: a whole table a sample, so none"},
        {1.25 * r, 0.25 * r, "above the rate, remainder below half: no fold"},
        {1.6 * r, 0.4 * r, "remainder above half the rate: folded"},
        {-0.75 * r, 0.25 * r, "negative beyond half the rate"},
        {-1.25 * r, -0.25 * r, "negative beyond the rate"},
        {1e12 + 14100.0, 12400.0, "far above the rate: 1e12 lies 42400 past a multiple of it"},
    };
    // Besides the default size, these cover a small power of two, an even size that is none, an
    // odd size and a single point, where the increment must stay below 1 in magnitude.
    const double sizes[] = {16384.0, 8.0, 6.0, 7.0, 1.0};
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    for (double points : sizes) {
        std::vector<double> values(static_cast<size_t>(points), 0.0);
        wavetable* t = wavetable_from_doubles(values.data(), static_cast<int32_t>(points));
        ASSERT_NE(t, nullptr);
        for (const row& c : rows) {
            SCOPED_TRACE(std::to_string(points) + " points, f = " + std::to_string(c.f) + ": " +
                         c.reason);
            EXPECT_EQ(frequency_apply(x, wavetable_current(t), c.f), 0);
            EXPECT_TRUE(std::isfinite(x->increment));
            EXPECT_LT(std::fabs(x->increment), points) << "within one table";
            // For 30000 Hz on 8 points the alias of 14100 Hz gives 14100 x 8 / 44100, about 2.56
            // points a sample.
            const double expected = c.alias * points / r;
            // The product f * size rounds at its own magnitude.
            const double tolerance = 1e-9 * (1.0 + std::fabs(c.f) * points / r);
            // Taking the remainder makes increments that differ by whole tables equal: on 8
            // points, 2 and -6 step to the same points.
            EXPECT_NEAR(std::remainder(x->increment - expected, points), 0.0, tolerance)
                << "increment " << x->increment << ", expected " << expected
                << " modulo the size";
        }
        // The test made this table and frees it, once the last row has used it.
        wavetable_free(t);
    }
    EXPECT_TRUE(host_take_log().empty());
}

TEST_F(params_test, FrequencyThatIsNotFiniteIsRefusedAndKept) {
    struct row {
        double f;
        const char* reason;
    };
    const row rows[] = {
        {inf, "infinite"},
        {-inf, "negative infinite"},
        {nan, "not a number"},
    };
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    for (const row& c : rows) {
        // An accepted frequency first leaves an increment of about 163.5, so the 0 below can only
        // come from the refusal.
        set_attr(x, "frequency", atoms(440.0));
        // Refused here means an error result, a log line and a standstill; the attribute itself
        // still takes the value.
        EXPECT_EQ(set_attr(x, "frequency", atoms(c.f)), -1) << c.reason;
        EXPECT_EQ(x->increment, 0.0) << c.reason;
        std::vector<atom> value;
        ASSERT_TRUE(host_attr_get(as_object(x), "frequency", &value));
        ASSERT_EQ(value.size(), 1u);
        EXPECT_TRUE(samples_match(atom_getfloat(&value[0]), c.f, 0.0))
            << c.reason << ": the attribute reads back the value given";
        const std::vector<std::string> log = host_take_log();
        EXPECT_EQ(log.size(), 1u) << c.reason;
        EXPECT_TRUE(logged(log, not_finite)) << c.reason;
    }
}

TEST_F(params_test, FrequencyUnderAnInvalidRateIsRefusedBeforeItsOwnCheck) {
    struct row {
        double rate;
        const char* reason;
    };
    const row rows[] = {
        {0.0, "a rate of 0"},
        {-44100.0, "a negative rate"},
        {nan, "a rate that is not a number"},
        {inf, "an infinite rate"},
    };
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    for (const row& c : rows) {
        // The rate and the two values derived from it are written together, as the setter may read
        // any of them.
        x->samplerate = c.rate;
        x->samplerate_inv = 1.0 / c.rate;
        x->nyquist = c.rate * 0.5;
        // With NaN both checks would fail; the rate's line must be the one logged, which fixes the
        // order of the checks.
        for (double f : {440.0, nan}) {
            x->increment = 1.0;
            EXPECT_EQ(set_attr(x, "frequency", atoms(f)), -1) << c.reason << ", f = " << f;
            EXPECT_EQ(x->increment, 0.0) << c.reason;
            const std::vector<std::string> log = host_take_log();
            EXPECT_EQ(log.size(), 1u) << c.reason;
            EXPECT_TRUE(logged(log, rate_invalid)) << c.reason << ", f = " << f;
        }
    }
    // Under a valid rate again the same frequency is accepted.
    x->samplerate = test_rate;
    x->samplerate_inv = 1.0 / test_rate;
    x->nyquist = test_rate * 0.5;
    EXPECT_EQ(set_attr(x, "frequency", atoms(440.0)), 0);
    // Exact equality holds only while unfolded() multiplies in the same order as the setter;
    // another order may round differently.
    EXPECT_EQ(x->increment, unfolded(440.0));
}

TEST_F(params_test, WithoutATableEveryFrequencyIsKeptWithIncrementZero) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    dsp_on();
    host_dsp_off();  // "dspstate" 0 leaves the instance without a table
    ASSERT_EQ(x->table, nullptr);
    x->nyquist = -1.0;  // not even checked
    for (double f : {440.0, 30000.0, inf, nan}) {
        x->increment = 1.0;
        // Without a table even infinity and NaN are accepted without a log line, unlike with a
        // table bound.
        EXPECT_EQ(set_attr(x, "frequency", atoms(f)), 0) << f;
        EXPECT_EQ(x->increment, 0.0) << f;
        EXPECT_TRUE(samples_match(x->frequency, f, 0.0)) << f;
    }
    EXPECT_TRUE(host_take_log().empty());
}

TEST_F(params_test, AttributeMessageWithoutAValueChangesNothing) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    set_attr(x, "frequency", atoms(440.0));
    set_attr(x, "phase", atoms(0.25));
    const double increment = x->increment;
    EXPECT_EQ(set_attr(x, "frequency", {}), 0);
    EXPECT_EQ(set_attr(x, "phase", {}), 0);
    EXPECT_EQ(x->frequency, 440.0);
    EXPECT_EQ(x->increment, increment);
    EXPECT_EQ(x->phase, 0.25);
    // 0.25 x 16384, as set before the empty message.
    EXPECT_EQ(x->phase_offset, 4096.0);
}

TEST_F(params_test, PhaseIsReducedIntoOneTurn) {
    struct row {
        double p;
        double phase;
        const char* reason;
    };
    const row rows[] = {
        {0.25, 0.25, "inside one turn"},
        {1.5, 0.5, "more than a turn"},
        {-0.25, 0.75, "negative: one turn added, not subtracted from 1"},
        {-1.75, 0.25, "negative beyond a turn"},
        {1.0, 0.0, "a whole turn"},
        {-1.0, 0.0, "a whole negative turn"},
        {-0.0, 0.0, "negative zero"},
        {-1e-20, 0.0, "just below 0: 1 - 1e-20 rounds to 1, which is the phase 0"},
        {3.0, 0.0, "an integer"},
        {inf, 0.0, "infinite"},
        {nan, 0.0, "not a number"},
    };
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    for (const row& c : rows) {
        EXPECT_EQ(set_attr(x, "phase", atoms(c.p)), 0) << c.reason;
        EXPECT_EQ(x->phase, c.phase) << "p = " << c.p << ": " << c.reason;
        // Equality treats -0.0 and 0.0 as the same, so the sign needs a check of its own.
        EXPECT_FALSE(std::signbit(x->phase)) << c.reason;
        EXPECT_EQ(x->phase_offset, c.phase * size) << c.reason;
        EXPECT_EQ(phase_reduce(c.p), c.phase) << c.reason;
    }
    // Always in [0, 1), also for remainders next to the ends.
    for (double p : {-0x1p-60, -0x1p-54, -0x1p-53, 0x1.fffffffffffffp-1, -0x1.fffffffffffffp-1}) {
        // Doubles just below 1 lie 2^-53 apart. Adding 1 to -2^-53 is therefore exact, while
        // adding it to -2^-54 is a tie that rounds up to 1, which is outside the range and has to
        // be caught after the addition.
        const double r = phase_reduce(p);
        EXPECT_GE(r, 0.0) << p;
        EXPECT_LT(r, 1.0) << p;
    }
}

TEST_F(params_test, PhaseWithoutATableKeepsTheOffset) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    set_attr(x, "phase", atoms(0.25));
    dsp_on();
    host_dsp_off();
    ASSERT_EQ(x->table, nullptr);
    EXPECT_EQ(set_attr(x, "phase", atoms(-0.25)), 0);
    EXPECT_EQ(x->phase, 0.75);
    // The phase moves on to 0.75 while the offset still holds 0.25 x 16384 from the time a table
    // was bound.
    EXPECT_EQ(x->phase_offset, 4096.0) << "no table: the next binding computes it";
}

TEST_F(params_test, ResetOutOfTheChainSetsPositionAndPhase) {
    struct row {
        std::vector<atom> args;
        double reduced;
        const char* reason;
    };
    const row rows[] = {
        {atoms(0.5), 0.5, "a value inside one turn"},
        {{}, 0.0, "no value: 0"},
        {atoms(-0.25), 0.75, "negative: one turn added"},
        {atoms(2.75), 0.75, "more than a turn"},
        {atoms(nan), 0.0, "not a number"},
    };
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    set_attr(x, "frequency", atoms(440.0));
    const double increment = x->increment;
    for (const row& c : rows) {
        // A marker that no row expects, so a reset that left the position alone would show. The
        // audio is off here, so the position is written at once; in the chain the value is posted
        // for the next call instead.
        x->position = 123.0;
        send(x, 0, "reset", c.args);
        // The position takes the reduced value as it is and only the offset is scaled: -0.25 gives
        // a position of 0.75 and an offset of 12288.
        EXPECT_EQ(x->position, c.reduced) << c.reason << ": the reduced value, in positions";
        EXPECT_EQ(x->phase, c.reduced) << c.reason;
        EXPECT_EQ(x->phase_offset, c.reduced * size) << c.reason;
        EXPECT_EQ(x->increment, increment) << c.reason << ": reset keeps the increment";
    }
}

TEST_F(params_test, NumbersAtEitherInletSetFrequencyOrPhase) {
    struct row {
        int64_t inlet;
        const char* selector;
        atom value;
        double frequency;
        double phase;
        const char* reason;
    };
    const row rows[] = {
        {0, "float", atom_of(220.0), 220.0, 0.0, "a float at the left inlet"},
        {0, "int", atom_of(int64_t{440}), 440.0, 0.0, "an int at the left inlet"},
        {1, "float", atom_of(0.25), 440.0, 0.25, "a float at the right inlet"},
        {1, "int", atom_of(int64_t{3}), 440.0, 0.0, "an int at the right inlet: 3 turns"},
        {1, "float", atom_of(-0.25), 440.0, 0.75, "a negative phase at the right inlet"},
        {0, "int", atom_of((int64_t{1} << 32) + 5), 5.0, 0.75,
         "an int is 32 bits: the low ones, signed"},
        {0, "int", atom_of(int64_t{0x80000000}), -2147483648.0, 0.75,
         "bit 31 set: negative as a 32-bit number"},
    };
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    // The rows share one instance, so each also checks that the other attribute keeps what an
    // earlier row set: the int 440 stays through the three right-inlet rows.
    for (const row& c : rows) {
        send(x, c.inlet, c.selector, {c.value});
        EXPECT_EQ(x->frequency, c.frequency) << c.reason;
        EXPECT_EQ(x->phase, c.phase) << c.reason;
    }
    EXPECT_LT(std::fabs(x->increment), size);
    // The unfolded increment is about -8e8 points, where doubles lie about 1.2e-7 apart, hence the
    // tolerance. Comparing with it works because the alias of a negative frequency differs from it
    // by whole rates, as -0.75 of the rate becomes 0.25; a positive one above half the rate would
    // be mirrored.
    EXPECT_NEAR(std::remainder(x->increment - unfolded(-2147483648.0), size), 0.0, 1e-6);
}

}  // namespace

// The five audio routines, run by the host on real audio vectors and compared
// with the plain reference of dsp_reference.h; direct calls for counts 0 to 3
// and for states the host cannot reach on its own.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "object/routines.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "tables/cache.h"
#include "tests/module/dsp_fixture.h"
#include "tests/module/dsp_reference.h"

namespace {

// Compares the audio routines with a reference that computes the same samples from a copy of the
// instance's state. The usual path creates an instance, sets its attributes, attaches signal
// sources, switches the audio on so that a table is bound, copies the state, and then runs the
// host and the reference side by side. The copy has to be taken after the binding and before the
// first call, since both sides move their own state on. Other tests call a routine directly
// through direct_io, with fields written by hand. Comparisons are bit for bit, except where the
// unrolled routine or differently wrapped positions round differently.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The unrolled routine's lanes advance by 4 * increment in one addition, so
// its samples may differ from the one-by-one reference by rounding that
// accumulates over the run: a few hundred samples keep it far below 1e-9.
constexpr double unrolled_tolerance = 1e-9;

// Signals that cover the interesting ranges: above half the rate, above the
// rate, negative, zero; phases beyond one turn and negative. Their lengths
// share no factor with the vector sizes, so every call sees other values.
const std::vector<double> frequency_signal = {440.0,   1000.5, -300.0, 45100.0, 30000.0, 0.0,
                                              -50000.0, 22050.0, 12.25, 700.0,  -0.5};
// With 11 frequencies and 9 phases the pairs of values repeat only after 99 samples.
const std::vector<double> phase_signal = {0.1, 0.35, -0.2, 1.25, 0.9, -0.75, 0.5, 2.3, 0.0};

// Ties a routine to the kind of calculation the reference has to do for it, and to the frequency
// the instance is given.
struct kind_case {
    const char* name;
    routine_kind kind;
    routine_fn fn;
    double frequency;  // the attribute
};

// The phase-signal routine appears twice because it has two paths: with a frequency it advances a
// position, and at frequency 0 it reads the table at the phase alone.
const kind_case kinds[] = {
    {"scalar", routine_kind::no_signal, perform_scalar, 1234.5},
    {"unrolled4", routine_kind::no_signal, perform_unrolled4, 1234.5},
    {"freq_signal", routine_kind::freq_signal, perform_freq_signal, 1234.5},
    {"freq_phase_signals", routine_kind::both_signals, perform_freq_phase_signals, 1234.5},
    {"phase_signal", routine_kind::phase_signal, perform_phase_signal, 1234.5},
    {"phase_lookup", routine_kind::phase_signal, perform_phase_signal, 0.0},
};

// Copies what the reference needs, apart from the table, which callers pass separately. The
// reference then advances the copy from call to call, so its position and frequency can be
// compared with the instance's at the end.
ref_state state_of(const oscillator* x) {
    ref_state s;
    s.increment = x->increment;
    s.phase_offset = x->phase_offset;
    s.samplerate = x->samplerate;
    s.samplerate_inv = x->samplerate_inv;
    s.position = x->position;
    s.frequency = x->frequency;
    return s;
}

// Inputs and a sentinel-filled output for direct calls.
struct direct_io {
    // Lies outside the cosine's range of -1 to 1, so a slot the routine did not write cannot be
    // taken for a sample of the default table.
    static constexpr double sentinel = 7.0;
    std::vector<double> freq, phase, out;
    double* ins[2];
    double* outs[1];

    // The pointer arrays refer to this object's own vectors, so the vectors must not be resized
    // afterwards, and a copy of the object would still point into the one it was copied from.
    explicit direct_io(int32_t capacity)
        : freq(capacity), phase(capacity), out(capacity, sentinel) {
        for (int32_t n = 0; n < capacity; ++n) {
            freq[n] = frequency_signal[n % frequency_signal.size()];
            phase[n] = phase_signal[n % phase_signal.size()];
        }
        ins[0] = freq.data();
        ins[1] = phase.data();
        outs[0] = out.data();
    }
    void call(routine_fn fn, oscillator* x, int32_t count) {
        // Both inputs are passed to every routine, whatever its kind, so one call form serves all
        // five.
        fn(x, nullptr, ins, 2, outs, 1, count, 0, nullptr);
    }
};

class perform_test : public dsp_fixture {
protected:
    void SetUp() override {
        dsp_fixture::SetUp();
        // A fatal failure in the base class only returns from its own SetUp; without this check
        // the buffers would be made on a fixture that is not ready.
        if (HasFatalFailure()) return;
        // One length is a power of two and the other is not, so wrapping that works only for
        // powers of two fails on the second.
        std::vector<float> eight = {0.0f, 0.7f, 1.0f, 0.25f, -0.5f, -1.0f, -0.3f, 0.125f};
        std::vector<float> six = {0.5f, -0.25f, 1.0f, -1.0f, 0.75f, 0.0f};
        make_buffer("wave8", 1, eight);
        make_buffer("wave6", 1, six);
    }

    // A new instance on the table named (nothing: the default table), with
    // the frequency and a phase of 0.3, and sources at the inlets its kind
    // reads. The chain is not built yet.
    oscillator* make_case(const kind_case& c, const char* buffer, object** freq_source,
                          object** phase_source) {
        // A failed creation is passed on as null, and the calling test has to assert on it.
        oscillator* x = make_osc();
        if (x == nullptr) return nullptr;
        if (buffer != nullptr) send(x, 0, "set", atoms(buffer, 0, -1));
        set_attr(x, "frequency", atoms(c.frequency));
        set_attr(x, "phase", atoms(0.3));
        *freq_source = nullptr;
        *phase_source = nullptr;
        // A kind without a signal at an inlet leaves that source null, and the test then gives the
        // reference zeros for it.
        if (c.kind == routine_kind::freq_signal || c.kind == routine_kind::both_signals) {
            *freq_source = feed(x, 0, frequency_signal);
        }
        if (c.kind == routine_kind::phase_signal || c.kind == routine_kind::both_signals) {
            *phase_source = feed(x, 1, phase_signal);
        }
        return x;
    }

    // A new instance in the chain on the default table, for direct calls.
    oscillator* make_bound(double frequency = 1234.5) {
        oscillator* x = make_osc();
        if (x == nullptr) return nullptr;
        set_attr(x, "frequency", atoms(frequency));
        set_attr(x, "phase", atoms(0.3));
        // Comes after the attributes, so a test's copy of the state already holds them in terms of
        // the bound table.
        dsp_on();
        // A fatal assertion cannot be used here, since it needs a function that returns nothing.
        EXPECT_NE(x->table, nullptr);
        return x;
    }
};

TEST_F(perform_test, EveryRoutineMatchesTheReferenceAtEveryVectorSize) {
    struct table_case {
        const char* buffer;
        int32_t points;
    };
    const table_case tables[] = {{nullptr, 16384}, {"wave8", 8}, {"wave6", 6}};
    // Sizes up to 3 get the plain routine and 4 upward the unrolled one; 6 leaves two samples over
    // after one group of four.
    const int32_t sizes[] = {1, 2, 3, 4, 6, 64, 100};
    constexpr int vectors = 5;

    for (const kind_case& c : kinds) {
        // Without signals the host picks the plain or the unrolled routine
        // by vector size: the "scalar" row stands for both.
        if (c.fn == perform_unrolled4) continue;
        for (const table_case& tc : tables) {
            for (int32_t size : sizes) {
                const bool unrolled = c.kind == routine_kind::no_signal && size > 3;
                const std::string where = std::string(unrolled ? "unrolled4" : c.name) + " on " +
                                          (tc.buffer ? tc.buffer : "the default table") +
                                          ", vector size " + std::to_string(size);
                SCOPED_TRACE(where);
                // Each combination starts with no objects, so the new vector size meets no
                // instance or source of the previous one.
                free_objects();
                host_set_vector_size(size);
                object* freq_source = nullptr;
                object* phase_source = nullptr;
                oscillator* x = make_case(c, tc.buffer, &freq_source, &phase_source);
                ASSERT_NE(x, nullptr);
                dsp_on();
                // Asks the host which routine it really chose, since a wrong choice could still
                // produce matching samples.
                const perform_routine expected_routine =
                    c.kind != routine_kind::no_signal ? routine_of(c.fn)
                    : unrolled                        ? routine_of(perform_unrolled4)
                                                      : routine_of(perform_scalar);
                EXPECT_EQ(host_object_routine(as_object(x)), expected_routine);
                const wavetable* t = x->table;
                ASSERT_NE(t, nullptr);
                // The reference reads whatever table is bound, so without this check a failed
                // binding would compare well against the wrong table.
                ASSERT_EQ(t->size, tc.points) << "the binding did not give the table asked for";

                // Taken once for all five vectors: an error in the position one call leaves for
                // the next shows up in the later vectors.
                ref_state s = state_of(x);
                // Only the unrolled routine gets a tolerance; the others must match the reference
                // bit for bit.
                const double tolerance = unrolled ? unrolled_tolerance : 0.0;
                for (int v = 0; v < vectors; ++v) {
                    host_run_vectors(1);
                    const std::vector<double> fin =
                        freq_source ? outlet(freq_source) : std::vector<double>(size);
                    const std::vector<double> pin =
                        phase_source ? outlet(phase_source) : std::vector<double>(size);
                    const std::vector<double> expected =
                        ref_call(c.kind, ref_of(t), s, fin.data(), pin.data(), size);
                    ASSERT_TRUE(same_samples(outlet(x), expected, tolerance)) << "vector " << v;
                }
                if (unrolled) {
                    // Positions agree modulo the table size.
                    const double d = std::remainder(x->position - s.position, t->size_real);
                    EXPECT_NEAR(d, 0.0, 1e-7);
                    // Each lane is carried reduced, not as a growing sum.
                    EXPECT_LT(std::fabs(x->position), 2.0 * t->size_real);
                } else {
                    EXPECT_EQ(x->position, s.position);
                }
                // With a frequency signal the attribute ends up holding the last sample's reduced
                // frequency; without one it keeps its value.
                EXPECT_TRUE(samples_match(x->frequency, s.frequency, 0.0));
            }
        }
    }
}

TEST_F(perform_test, CountsZeroToThreeWriteExactlyThatManySamples) {
    for (const kind_case& c : kinds) {
        for (int32_t count = 0; count <= 3; ++count) {
            SCOPED_TRACE(std::string(c.name) + ", count " + std::to_string(count));
            oscillator* x = make_bound(c.frequency);
            ASSERT_NE(x, nullptr);
            // A start beyond the table, so the entry wrap shows.
            x->position = 16384.0 + 100.25;
            ref_state s = state_of(x);
            // One slot more than the largest count, so even a count of 3 leaves a sentinel to
            // check.
            direct_io io(4);
            io.call(c.fn, x, count);
            // The unrolled routine with fewer than four samples is the plain one.
            const std::vector<double> expected =
                ref_call(c.kind, ref_of(x->table), s, io.freq.data(), io.phase.data(), count);
            const std::vector<double> written(io.out.begin(), io.out.begin() + count);
            EXPECT_TRUE(same_samples(written, expected, 0.0));
            for (int32_t n = count; n < 4; ++n) {
                EXPECT_EQ(io.out[n], direct_io::sentinel) << "sample " << n << " was written";
            }
            // An exact comparison, as with these counts the unrolled routine adds up its position
            // one sample at a time too.
            EXPECT_EQ(x->position, s.position);
            EXPECT_TRUE(samples_match(x->frequency, s.frequency, 0.0));
            free_objects();
        }
    }
}

TEST_F(perform_test, CountZeroKeepsTheFrequencyAndStoresTheWrappedStart) {
    struct row {
        routine_fn fn;
        double position_after;  // from a start of 16384 + 100.25 with phase_offset 0
        const char* reason;
    };
    const row rows[] = {
        {perform_scalar, 100.25, "wrapped at entry"},
        {perform_unrolled4, 100.25, "wrapped at entry"},
        {perform_freq_signal, 100.25, "wrapped at entry"},
        {perform_freq_phase_signals, 16484.25, "no wrap at entry: unchanged"},
        {perform_phase_signal, 16484.25, "no wrap at entry: unchanged"},
    };
    for (const row& c : rows) {
        oscillator* x = make_bound(440.0);
        ASSERT_NE(x, nullptr);
        // Replaces the offset of 0.3 turns from make_bound, so the stored position depends on the
        // start alone.
        x->phase_offset = 0.0;
        x->position = 16384.0 + 100.25;
        direct_io io(1);
        io.call(c.fn, x, 0);
        EXPECT_EQ(x->position, c.position_after) << c.reason;
        // A count of 0 has no last sample, so the routines with a frequency signal have nothing to
        // store in the attribute.
        EXPECT_EQ(x->frequency, 440.0) << c.reason;
        EXPECT_EQ(io.out[0], direct_io::sentinel) << c.reason;
        free_objects();
    }
}

TEST_F(perform_test, PhaseSignalAtFrequencyZeroReadsThePhaseAlone) {
    struct row {
        double frequency;
        double phase;
        int32_t point;
        const char* reason;
    };
    const row rows[] = {
        {0.0, 0.5, 8192, "half a turn"},
        {0.0, 1.25, 4096, "a turn and a quarter: the quarter"},
        {0.0, -0.75, 4096, "minus three quarters: the quarter"},
        {-0.0, 0.5, 8192, "a negative zero frequency is zero too"},
        {nan, 0.5, 8192, "a frequency that is not a number is neither below nor above 0"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.reason);
        free_objects();
        oscillator* x = make_osc();
        ASSERT_NE(x, nullptr);
        // A NaN is refused as a frequency but still stays in the attribute, so in the last row the
        // routine really meets it.
        set_attr(x, "frequency", atoms(c.frequency));
        feed(x, 1, {c.phase});
        dsp_on();
        x->increment = 3.0;  // not read on this path
        host_run_vectors(3);
        const wavetable* t = x->table;
        ASSERT_NE(t, nullptr);
        const std::vector<double> out = outlet(x);
        // A table entry is a pair, the point's value and the slope to the next point, hence the
        // factor of 2. The phases fall exactly on points, so the slope adds nothing: 1.25 turns
        // leave 0.25 x 16384 = 4096.
        EXPECT_TRUE(same_samples(out, std::vector<double>(out.size(), t->points[2 * c.point]), 0.0));
        EXPECT_EQ(x->position, 0.0) << "the position does not move";
    }
}

TEST_F(perform_test, PhaseSignalBeyondOneTurnPlaysTheSamePointsWithAFrequency) {
    oscillator* quarter = make_osc();
    oscillator* above = make_osc();
    oscillator* below = make_osc();
    ASSERT_TRUE(quarter && above && below);
    for (oscillator* x : {quarter, above, below}) set_attr(x, "frequency", atoms(1000.0));
    feed(quarter, 1, {0.25});
    feed(above, 1, {1.25});
    feed(below, 1, {-0.75});
    dsp_on();
    for (int v = 0; v < 4; ++v) {
        host_run_vectors(1);
        EXPECT_TRUE(same_samples(outlet(above), outlet(quarter), 1e-9)) << "vector " << v;
        EXPECT_TRUE(same_samples(outlet(below), outlet(quarter), 1e-9)) << "vector " << v;
    }
    // A phase of 1.25 lies 16384 points above one of 0.25. Wrapping the sum of position and phase
    // back into the table takes that turn out of the position, which therefore ends one table
    // lower; -0.75 does the opposite.
    EXPECT_NEAR(above->position, quarter->position - 16384.0, 1e-7) << "one table size below";
    EXPECT_NEAR(below->position, quarter->position + 16384.0, 1e-7) << "one table size above";
}

TEST_F(perform_test, NegativeIncrementWalksBackIntoTheTableEnd) {
    oscillator* x = make_bound(0.0);
    ASSERT_NE(x, nullptr);
    const double* v = x->table->points;
    x->phase_offset = 0.0;
    // Position and increment are written by hand after the binding, to place the walk just above
    // point 0 and send it across the table's start.
    x->position = 0.5;
    x->increment = -1.2;
    direct_io io(4);
    // The whole part is cut towards zero, so -0.7 still belongs to point 0 with a negative
    // fraction. At -1.9 the whole part is -1, which wraps to 16383 and keeps the fraction -0.9;
    // that makes 16382.1, and the next step lands on 16380.9.
    io.call(perform_scalar, x, 4);
    const double expected[4] = {
        v[0] + 0.5 * v[1],                      // at 0.5
        v[0] + -0.7 * v[1],                     // at -0.7: point 0, fraction -0.7
        v[2 * 16383] + -0.9 * v[2 * 16383 + 1], // at -1.9: point 16383, fraction -0.9
        v[2 * 16380] + 0.9 * v[2 * 16380 + 1],  // at (16383 - 0.9) - 1.2
    };
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(io.out[n], expected[n], 1e-12) << "sample " << n;
    // The stored position is where the next call starts, one increment past the last sample
    // played.
    EXPECT_NEAR(x->position, 16380.9 - 1.2, 1e-9);
}

TEST_F(perform_test, FrequencySignalIsReducedModuloTheRateWithItsSign) {
    oscillator* plain = make_osc();
    oscillator* above = make_osc();
    oscillator* negative = make_osc();
    ASSERT_TRUE(plain && above && negative);
    feed(plain, 0, {1000.0});
    // One whole rate above the plain signal, so after the reduction both instances see exactly
    // 1000 Hz and must agree bit for bit.
    feed(above, 0, {test_rate + 1000.0});
    feed(negative, 0, {-1000.0});
    dsp_on();
    ref_state s = state_of(negative);
    for (int v = 0; v < 3; ++v) {
        host_run_vectors(1);
        EXPECT_TRUE(same_samples(outlet(above), outlet(plain), 0.0)) << "vector " << v;
        const std::vector<double> fin(host_vector_size(), -1000.0);
        const std::vector<double> backwards =
            ref_call(routine_kind::freq_signal, ref_of(negative->table), s, fin.data(), nullptr,
                     host_vector_size());
        EXPECT_TRUE(same_samples(outlet(negative), backwards, 0.0)) << "vector " << v;
    }
    // The attribute receives the reduced frequency, not the 45100 Hz at the inlet.
    EXPECT_EQ(above->frequency, 1000.0);
    EXPECT_EQ(plain->frequency, 1000.0);
    EXPECT_EQ(negative->frequency, -1000.0);
}

TEST_F(perform_test, DisabledInstanceWritesNothingAndChangesNothing) {
    const routine_fn routines[] = {perform_scalar, perform_unrolled4, perform_freq_signal,
                                   perform_freq_phase_signals, perform_phase_signal};
    oscillator* x = make_bound(440.0);
    ASSERT_NE(x, nullptr);
    host_set_disabled(as_object(x), true);
    for (routine_fn fn : routines) {
        // Written anew for each routine, so a change made by one cannot hide behind the next.
        x->position = 12.5;
        const double frequency = x->frequency;
        const double increment = x->increment;
        const wavetable* t = x->table;
        direct_io io(8);
        io.call(fn, x, 8);
        EXPECT_TRUE(same_samples(io.out, std::vector<double>(8, direct_io::sentinel), 0.0));
        EXPECT_EQ(x->position, 12.5);
        EXPECT_EQ(x->frequency, frequency);
        EXPECT_EQ(x->increment, increment);
        EXPECT_EQ(x->table, t);
    }
}

TEST_F(perform_test, DisabledInstanceBindsAtTheFirstCallAfter) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    dsp_on();
    host_set_disabled(as_object(x), true);
    // The table is made ready on the main thread and waits in prepared; an audio call is what
    // takes it over.
    send(x, 0, "set", atoms("wave8", 0, -1));
    EXPECT_NE(x->prepared, nullptr);
    host_run_vectors(2);
    EXPECT_NE(x->prepared, nullptr) << "a disabled call does not bind";
    // The instance keeps the default table for as long as it is disabled.
    EXPECT_EQ(x->table->size, 16384);
    host_set_disabled(as_object(x), false);
    host_run_vectors(1);
    EXPECT_EQ(x->prepared, nullptr);
    ASSERT_NE(x->table, nullptr);
    // The first enabled call took over the waiting table, which emptied prepared as well.
    EXPECT_EQ(x->table->size, 8);
}

// Both routines without signals, the plain one (3) and the unrolled one
// (64), and the frequency-signal routine on a held and a moving signal:
// the common calls of the last three skip the entry's rare cases.
TEST_F(perform_test, PendingRebindPlaysTheNewTableInTheSameCall) {
    struct row {
        int32_t vector_size;
        routine_kind kind;
        std::vector<double> signal;  // the frequency signal, played over and over
    };
    const row rows[] = {
        {3, routine_kind::no_signal, {}},
        {64, routine_kind::no_signal, {}},
        {64, routine_kind::freq_signal, {2000.0}},
        {64, routine_kind::freq_signal, frequency_signal},
    };
    for (const row& r : rows) {
        const int32_t vector_size = r.vector_size;
        SCOPED_TRACE(testing::Message() << vector_size << " samples, " << r.signal.size()
                                        << " signal values");
        host_set_vector_size(vector_size);
        oscillator* x = make_osc();
        ASSERT_NE(x, nullptr);
        set_attr(x, "frequency", atoms(2000.0));
        set_attr(x, "phase", atoms(0.3));
        if (!r.signal.empty()) feed(x, 0, r.signal);
        dsp_on();
        constexpr int32_t vectors_before = 7;
        // Moves the position away from 0 first, so that carrying it into the new table has
        // something to carry.
        host_run_vectors(vectors_before);
        const double before = x->position;
        send(x, 0, "set", atoms("wave8", 0, -1));
        // This single vector has to bind the waiting table and already play from it.
        host_run_vectors(1);
        const wavetable* t = x->table;
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->size, 8);

        // The state the binding leaves: the position carried into 8 points,
        // the frequency and phase applied to them.
        ref_state s;
        // Only the whole part is wrapped and the fraction is added back unchanged: a position of
        // 1234.5 becomes 2.5 on 8 points, as 1234 leaves 2. Wrapping the sum instead could round
        // differently, and the comparison is exact for most rows.
        const double whole = std::trunc(before);
        s.position = ref_point(whole, 8.0) + (before - whole);
        // About 0.363 points a sample, multiplied in the setter's order so that the bits agree.
        s.increment = (2000.0 * 8.0) * (1.0 / test_rate);
        s.phase_offset = 8.0 * 0.3;
        s.samplerate = test_rate;
        s.samplerate_inv = 1.0 / test_rate;
        std::vector<double> freq(static_cast<size_t>(vector_size));
        for (size_t n = 0; n < freq.size() && !r.signal.empty(); ++n) {
            // The source has already played seven vectors, so the reference has to continue from
            // there: with 64 samples a vector and 11 values, 448 leaves 8, and the first value is
            // 12.25.
            freq[n] = r.signal[(vectors_before * freq.size() + n) % r.signal.size()];
        }
        const std::vector<double> expected =
            ref_call(r.kind, ref_of(t), s, freq.data(), nullptr, vector_size);
        // The unrolled lanes' positions are sums of their own, hence its
        // tolerance; the other routines are the rule bit for bit.
        const bool unrolled = r.kind == routine_kind::no_signal && vector_size > 3;
        EXPECT_TRUE(same_samples(outlet(x), expected, unrolled ? unrolled_tolerance : 0.0));
        free_objects();
    }
}

TEST_F(perform_test, ResetInTheChainTakesEffectAtTheNextCall) {
    oscillator* x = make_osc();  // frequency 0: the output shows the position
    ASSERT_NE(x, nullptr);
    dsp_on();
    host_run_vectors(1);
    const wavetable* t = x->table;
    ASSERT_NE(t, nullptr);
    send(x, 0, "reset", atoms(0.75));
    send(x, 0, "reset", atoms(0.25));  // the later one wins
    EXPECT_EQ(x->position, 0.0) << "posted, not written, while in the chain";
    // The offset is written at once by the main thread; only the position waits for the audio
    // call.
    EXPECT_EQ(x->phase_offset, 0.25 * 16384.0);
    host_run_vectors(1);
    // The offset contributes 0.25 x 16384 = 4096 points and the position 0.25 of a point, so the
    // sample lies a quarter of the way along the slope of point 4096.
    const double expected = t->points[2 * 4096] + 0.25 * t->points[2 * 4096 + 1];
    EXPECT_TRUE(same_samples(outlet(x), std::vector<double>(host_vector_size(), expected), 0.0));
    EXPECT_EQ(x->position, 0.25);

    // Taken once: a later call goes on from where the routine left it.
    x->increment = 1.0;
    host_run_vectors(1);
    EXPECT_EQ(x->position, 0.25 + host_vector_size());
}

TEST_F(perform_test, NonNumbersInSignalsSpoilOneCallAtMost) {
    struct row {
        routine_kind kind;
        double bad;
        bool at_frequency;  // else at the phase inlet
        const char* reason;
    };
    const row rows[] = {
        {routine_kind::freq_signal, nan, true, "NaN frequency"},
        {routine_kind::freq_signal, inf, true, "infinite frequency"},
        {routine_kind::both_signals, nan, true, "NaN frequency with a phase signal"},
        {routine_kind::both_signals, -inf, false, "infinite phase with a frequency signal"},
        {routine_kind::both_signals, 1e300, false, "a phase far past every integer range"},
        {routine_kind::phase_signal, nan, false, "NaN phase"},
        {routine_kind::phase_signal, 1e300, false, "a huge phase"},
    };
    constexpr int32_t size = 8;
    for (const row& c : rows) {
        SCOPED_TRACE(c.reason);
        free_objects();
        host_set_vector_size(size);
        oscillator* x = make_osc();
        ASSERT_NE(x, nullptr);
        set_attr(x, "frequency", atoms(500.0));
        // The first vector holds the bad sample, the second is clean.
        std::vector<double> freq(2 * size, 500.0), phase(2 * size, 0.25);
        (c.at_frequency ? freq : phase)[3] = c.bad;
        // Sources are attached only where the kind reads them, since the connected inlets decide
        // which routine the host picks.
        if (c.kind != routine_kind::phase_signal) feed(x, 0, freq);
        if (c.kind != routine_kind::freq_signal) feed(x, 1, phase);
        dsp_on();
        host_run_vectors(1);
        // The spoiled vector's own samples are not judged, but the position it leaves must already
        // be a finite number, as the next call starts from it.
        EXPECT_TRUE(std::isfinite(x->position)) << x->position;
        host_run_vectors(1);
        for (double sample : outlet(x)) {
            // The cosine's range, with room for the first segment read backwards.
            EXPECT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 1.0 + 1e-6) << sample;
        }
    }
}

// The frequency-signal routines leave their last frequency in the attribute,
// unless that sample was no number.
TEST_F(perform_test, LastFrequencyOfASignalIsKeptOnlyWhenItIsANumber) {
    constexpr int32_t size = 4;
    for (routine_kind kind : {routine_kind::freq_signal, routine_kind::both_signals}) {
        for (double last : {nan, inf, -inf}) {
            SCOPED_TRACE(last);
            free_objects();
            host_set_vector_size(size);
            oscillator* x = make_osc();
            ASSERT_NE(x, nullptr);
            // Two vectors of four: the first ends in 700 and stores it, the second ends in the bad
            // value. The 300s before it show that a spoiled last sample leaves the attribute at
            // 700, rather than falling back to the last good sample of the same call.
            feed(x, 0, {700.0, 700.0, 700.0, 700.0, 300.0, 300.0, 300.0, last});
            if (kind == routine_kind::both_signals) feed(x, 1, {0.0});
            dsp_on();
            host_run_vectors(1);
            EXPECT_EQ(x->frequency, 700.0);
            host_run_vectors(1);
            EXPECT_EQ(x->frequency, 700.0) << "a spoiled last sample leaves the attribute";
        }
    }
}

TEST_F(perform_test, PositionsPastThe32BitRangeAreDefined) {
    struct row {
        double position;
        bool reference;  // inside the 64-bit range: the reference applies
        const char* reason;
    };
    const row rows[] = {
        {3e9, true, "past the 32-bit range"},
        {-3e9, true, "past the 32-bit range, negative"},
        {1e15, true, "large, with a fraction still held"},
        {1e19, false, "past the 64-bit range"},
        {-1e300, false, "far past every range"},
        {nan, false, "not a number"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.reason);
        oscillator* x = make_bound(440.0);
        ASSERT_NE(x, nullptr);
        for (routine_fn fn : {perform_scalar, perform_unrolled4}) {
            // Set again for each routine, because the calls before have already brought the
            // position back into range.
            x->position = c.position;
            ref_state s = state_of(x);
            direct_io io(3);
            // With three samples the unrolled routine is the plain one, which is why both can be
            // held to the reference exactly.
            io.call(fn, x, 3);
            if (c.reference) {
                EXPECT_TRUE(same_samples(io.out,
                                         ref_call(routine_kind::no_signal, ref_of(x->table), s,
                                                  nullptr, nullptr, 3),
                                         0.0));
            }
            EXPECT_TRUE(std::isfinite(x->position)) << x->position;
            // Starts from the position the first call stored, so its samples show whether the
            // routine has recovered from the extreme start.
            io.call(fn, x, 3);
            for (double sample : io.out) EXPECT_TRUE(std::isfinite(sample)) << sample;
        }
        free_objects();
    }
}

// A frequency of billions of Hz would give an increment past the 32-bit
// range; the routines still read the table's points, not values far outside.
TEST_F(perform_test, HugeIncrementsStillReadTheTable) {
    for (double frequency : {6e9, -6e9, 1e15, -1e20, -1e300}) {
        SCOPED_TRACE(frequency);
        oscillator* x = make_bound(frequency);
        ASSERT_NE(x, nullptr);
        // Makes sure each frequency really is as extreme as the test means: 6e9 Hz would step
        // about 2.23e9 points a sample, just past 2^31.
        ASSERT_GE(std::fabs(frequency * x->table->size_real / x->samplerate), 2147483648.0);
        for (routine_fn fn : {perform_scalar, perform_unrolled4}) {
            direct_io io(64);
            // Repeated calls feed the stored position back in, so an error that builds up between
            // calls would show as well.
            for (int call = 0; call < 3; ++call) {
                io.call(fn, x, 64);
                for (double sample : io.out) {
                    // A NaN fails this too, as every comparison with it is false.
                    EXPECT_TRUE(std::fabs(sample) <= 1.0 + 1e-6) << sample;
                }
            }
            // Start, increment and phase offset each lie within one table,
            // and the unrolled routine's lanes step by four increments.
            EXPECT_LT(std::fabs(x->position), 6.0 * x->table->size_real);
        }
        free_objects();
    }
}

TEST_F(perform_test, UnrolledWritesEverySampleOfACountThatIsNoMultipleOfFour) {
    oscillator* x = make_bound(1234.5);
    ASSERT_NE(x, nullptr);
    // These leave 1, 2, 3, 1 and 2 samples after the groups of four, with one group or many before
    // them.
    for (int32_t count : {5, 6, 7, 9, 66}) {
        SCOPED_TRACE("count " + std::to_string(count));
        x->position = 10.0;
        ref_state s = state_of(x);
        // The output is exactly as long as the count, so a leftover sample that was skipped keeps
        // its sentinel and fails the comparison.
        direct_io io(count);
        io.call(perform_unrolled4, x, count);
        const std::vector<double> expected =
            ref_call(routine_kind::no_signal, ref_of(x->table), s, nullptr, nullptr, count);
        EXPECT_TRUE(same_samples(io.out, expected, unrolled_tolerance));
        // At about 458.64 points a sample, 5 samples from 10 end near 2303.2; counting only the
        // full group of four would stop near 1844.6.
        EXPECT_NEAR(x->position, s.position, 1e-9) << "advanced over all the samples";
    }
}

}  // namespace

// Every path the routines can take on this machine writes the bits of the
// plain rules, for random states: tables of many sizes, positions in and far
// out of the table, increments of both signs, signals below, at and above the
// sample rate, phases past the 64-bit range, non-numbers. The rules are
// written out here one sample at a time, as the routines' contract states
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include "dsp/kernels.h"
#include "object/routines.h"
#include "records/fade.h"
#include "records/oscillator.h"
#include "tables/bandlimit.h"
#include "tables/cubic.h"
#include "tables/wavetable.h"
#include "tests/support/module_env.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double two_52 = 4503599627370496.0;

// The rules ------------------------------------------------------------------

// Truncation toward zero into 64 bits; a non-number or a magnitude past the
// 64-bit range gives INT64_MIN.
int64_t rule_truncate(double q) {
    if (!(std::fabs(q) < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(q);
}

int64_t floor_mod(int64_t i, int64_t size) {
    const int64_t r = i % size;
    return r < 0 ? r + size : r;
}

// The sample at q, within the 64-bit range or not a number; *reduced :=
// j + frac.
double rule_lookup_at(const wavetable* t, double q, int64_t i, double* reduced) {
    const double frac = q - static_cast<double>(i);
    const int64_t j = floor_mod(i, t->size);
    *reduced = static_cast<double>(j) + frac;
    return frac * t->points[2 * j + 1] + t->points[2 * j];
}

double rule_lookup(const wavetable* t, double q, double* reduced) {
    return rule_lookup_at(t, q, rule_truncate(q), reduced);
}

// The sample at a phase of turns from p; *ph := the phase in positions. A
// position past the 64-bit range is taken modulo the size, a phase of 2^52
// turns or more adds nothing.
double rule_phase_position(const wavetable* t, double turns, double p, double* ph, int64_t* i) {
    *ph = t->size_real * turns;
    double q = *ph + p;
    *i = rule_truncate(q);
    if (*i == INT64_MIN) {
        if (std::isfinite(turns) && !(std::fabs(turns) < two_52)) *ph = 0.0;
        q = *ph + p;
        if (std::isfinite(q)) q = std::fmod(q, t->size_real);
        *i = rule_truncate(q);
    }
    return q;
}

double rule_phase_lookup(const wavetable* t, double turns, double p, double* ph, double* reduced) {
    int64_t i;
    const double q = rule_phase_position(t, turns, p, ph, &i);
    return rule_lookup_at(t, q, i, reduced);
}

double rule_wrap(double p, double size) {
    if (p >= size) return p - size;
    if (!(p >= 0.0)) return p + size;
    return p;
}

double rule_sanitize(double p) { return std::fabs(p) < two_52 ? p : 0.0; }

struct state {
    double increment, phase_offset, position, frequency, samplerate;
};

enum class routine { scalar, unrolled4, freq_signal, freq_phase_signals, phase_signal };

// One call: the samples written, and the state after it.
void rule_call(routine r, const wavetable* t, state& s, const double* freq_in,
               const double* phase_in, double* out, int32_t count) {
    const double size = t->size_real;
    const double k = size * (1.0 / s.samplerate);
    double reduced = 0.0;
    switch (r) {
    case routine::scalar: {
        double p = rule_wrap(s.phase_offset + s.position, size);
        for (int32_t n = 0; n < count; ++n) {
            out[n] = rule_lookup(t, p, &reduced);
            p = reduced + s.increment;
        }
        s.position = rule_sanitize(p - s.phase_offset);
        break;
    }
    case routine::unrolled4: {
        double lane[4];
        lane[0] = rule_wrap(s.phase_offset + s.position, size);
        for (int k4 = 1; k4 < 4; ++k4) lane[k4] = lane[k4 - 1] + s.increment;
        const double step = s.increment * 4.0;
        const int32_t groups = count / 4;
        for (int32_t g = 0; g < groups; ++g) {
            for (int k4 = 0; k4 < 4; ++k4) {
                out[4 * g + k4] = rule_lookup(t, lane[k4], &reduced);
                lane[k4] = reduced + step;
            }
        }
        // The samples past the last whole group, one by one from lane 0.
        for (int32_t n = 4 * groups; n < count; ++n) {
            out[n] = rule_lookup(t, lane[0], &reduced);
            lane[0] = reduced + s.increment;
        }
        s.position = rule_sanitize(lane[0] - s.phase_offset);
        break;
    }
    case routine::freq_signal: {
        double p = rule_wrap(s.phase_offset + s.position, size);
        if (count == 0) {
            s.position = rule_sanitize(p - s.phase_offset);
            break;
        }
        double f = 0.0, advance = 0.0;
        for (int32_t n = 0; n < count; ++n) {
            f = std::fmod(freq_in[n], s.samplerate);
            out[n] = rule_lookup(t, p, &reduced);
            advance = f * k;
            p = p + advance;
        }
        if (std::isfinite(f)) s.frequency = f;
        s.position = rule_sanitize((reduced + advance) - s.phase_offset);
        break;
    }
    case routine::freq_phase_signals: {
        if (count == 0) break;
        double p = s.position;
        double f = 0.0;
        for (int32_t n = 0; n < count; ++n) {
            f = std::fmod(freq_in[n], s.samplerate);
            double ph;
            out[n] = rule_phase_lookup(t, phase_in[n], p, &ph, &reduced);
            p = (reduced + f * k) - ph;
        }
        s.position = rule_sanitize(p);
        if (std::isfinite(f)) s.frequency = f;
        break;
    }
    case routine::phase_signal: {
        if (!(s.frequency < 0.0) && !(s.frequency > 0.0)) {
            for (int32_t n = 0; n < count; ++n) {
                double ph;
                out[n] = rule_phase_lookup(t, phase_in[n], -0.0, &ph, &reduced);
            }
            break;
        }
        if (count == 0) break;
        double p = s.position;
        for (int32_t n = 0; n < count; ++n) {
            double ph;
            out[n] = rule_phase_lookup(t, phase_in[n], p, &ph, &reduced);
            p = (reduced + s.increment) - ph;
        }
        s.position = rule_sanitize(p);
        break;
    }
    }
}

// Random states ----------------------------------------------------------------

class state_maker {
public:
    explicit state_maker(uint32_t seed) : rng_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int32_t below(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(rng_); }
    bool one_in(int32_t n) { return below(n) == 0; }

    // Mostly inside or near the table, sometimes on a whole number, far out,
    // or past the 32-bit range (a carried position holds a fraction).
    double position(double size) {
        switch (below(10)) {
        case 0: return std::round(uniform(-2.0 * size, 2.0 * size));
        case 1: return std::nextafter(std::round(uniform(0.0, size)), one_in(2) ? inf : -inf);
        case 2: return one_in(4) ? -0.0 : uniform(-1.0, 1.0);
        case 3: return uniform(2147483000.0, 2147484000.0) * (one_in(2) ? 1.0 : -1.0);
        case 4: return uniform(1e14, 4e15) * (one_in(2) ? 1.0 : -1.0);
        default: return uniform(-1.5 * size, 2.5 * size);
        }
    }
    double increment(double size) {
        switch (below(9)) {
        case 0: return one_in(2) ? 0.0 : -0.0;
        case 1: return std::round(uniform(-size, size));
        case 2: return uniform(-0.01, 0.01);
        case 3: return uniform(-3.0 * size, 3.0 * size);
        // A whole fraction of the table: lanes meet its ends exactly.
        case 4: return std::ldexp(size, -2 - below(8)) * (one_in(2) ? 1.0 : -1.0);
        default: return uniform(-0.5 * size, 0.5 * size);
        }
    }
    double frequency_sample(double rate) {
        switch (below(14)) {
        case 0: return rate;
        case 1: return -rate;
        case 2: return one_in(2) ? 0.0 : -0.0;
        case 3: return nan;
        case 4: return one_in(2) ? inf : 1e20;
        case 5: return std::nextafter(rate, 0.0);
        default: return uniform(-1.6 * rate, 1.6 * rate);
        }
    }
    double phase_sample() {
        switch (below(16)) {
        case 0: return nan;
        case 1: return one_in(2) ? -inf : 1e17;
        case 2: return one_in(2) ? 1.25 : -0.75;
        case 3: return -0.0;
        default: return uniform(-3.0, 3.0);
        }
    }

private:
    std::mt19937 rng_;
};

struct table_holder {
    wavetable* table;
    ~table_holder() { wavetable_free(table); }
};

// A table of size random points in [-1, 1], some of them -0; a -0 at the
// first point, half the time, keeps the sign of a position of -0 there.
wavetable* random_table(state_maker& make, int32_t size) {
    std::vector<double> values(static_cast<size_t>(size));
    for (double& v : values) v = make.one_in(50) ? -0.0 : make.uniform(-1.0, 1.0);
    if (make.one_in(2)) values[0] = -0.0;
    return wavetable_from_doubles(values.data(), size);
}

std::vector<kernel_path> available_paths() {
    std::vector<kernel_path> paths;
    for (kernel_path p : {kernel_path::portable, kernel_path::avx2}) {
        if (kernel_path_available(p)) paths.push_back(p);
    }
    return paths;
}

const char* path_name(kernel_path p) { return p == kernel_path::avx2 ? "avx2" : "portable"; }

using routine_fn = void (*)(oscillator*, dsp_chain*, double**, int32_t, double**, int32_t,
                            int32_t, int64_t, void*);

routine_fn function_of(routine r) {
    switch (r) {
    case routine::scalar: return perform_scalar;
    case routine::unrolled4: return perform_unrolled4;
    case routine::freq_signal: return perform_freq_signal;
    case routine::freq_phase_signals: return perform_freq_phase_signals;
    case routine::phase_signal: return perform_phase_signal;
    }
    return nullptr;
}

bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;  // a non-number's payload is no contract
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A random start on table t at rate: the increment, the phase offset and
// the position; the frequency is left to the caller.
state random_state(state_maker& make, const wavetable* t, double rate) {
    state s{};
    s.increment = make.increment(t->size_real);
    s.phase_offset = make.one_in(8) ? -0.0 : make.uniform(0.0, t->size_real);
    s.position = make.position(t->size_real);
    s.samplerate = rate;
    return s;
}

// An instance on table t at state s, as a binding leaves it.
oscillator instance_at(wavetable* t, const state& s, double rate) {
    oscillator x{};
    x.table = t;
    x.fitted_size = t->size;
    x.increment = s.increment;
    x.phase_offset = s.phase_offset;
    x.position = s.position;
    x.frequency = s.frequency;
    x.samplerate = rate;
    x.samplerate_inv = 1.0 / rate;
    return x;
}

// Whether a call wrote the rule's samples, bit for bit, and left its
// position and frequency.
testing::AssertionResult same_call(const std::vector<double>& out,
                                   const std::vector<double>& expected, const oscillator& x,
                                   const state& after) {
    for (size_t n = 0; n < out.size(); ++n) {
        if (!same_bits(out[n], expected[n])) {
            return testing::AssertionFailure() << "sample " << n << " is " << std::hexfloat
                                               << out[n] << ", the rule gives " << expected[n];
        }
    }
    if (!same_bits(x.position, after.position)) {
        return testing::AssertionFailure() << "position " << std::hexfloat << x.position
                                           << ", the rule gives " << after.position;
    }
    if (!same_bits(x.frequency, after.frequency)) {
        return testing::AssertionFailure() << "frequency " << x.frequency
                                           << ", the rule gives " << after.frequency;
    }
    return testing::AssertionSuccess();
}

TEST(fast_paths, every_path_writes_the_bits_of_the_plain_rules) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    const int32_t sizes[] = {1, 2, 3, 5, 6, 8, 64, 100, 1000, 1024, 16384};
    const routine routines[] = {routine::scalar, routine::unrolled4, routine::freq_signal,
                                routine::freq_phase_signals, routine::phase_signal};
    constexpr int32_t capacity = 80;
    constexpr double sentinel = 7.0;
    state_maker make(20261230);
    int64_t calls = 0;

    for (int32_t size : sizes) {
        std::vector<double> values(static_cast<size_t>(size));
        for (double& v : values) v = make.uniform(-1.0, 1.0);
        table_holder holder{wavetable_from_doubles(values.data(), size)};
        ASSERT_NE(holder.table, nullptr);
        const wavetable* t = holder.table;

        for (int trial = 0; trial < 1500; ++trial) {
            const double rate = make.one_in(2) ? 44100.0 : 48000.0;
            state s = random_state(make, t, rate);
            s.frequency = make.one_in(4) ? (make.one_in(2) ? 0.0 : nan) : make.uniform(-2e4, 2e4);
            const int32_t count = make.one_in(3) ? 64 : make.below(capacity - 8);
            std::vector<double> freq(capacity), phase(capacity);
            for (double& f : freq) f = make.frequency_sample(rate);
            for (double& p : phase) p = make.phase_sample();

            for (routine r : routines) {
                std::vector<double> expected(capacity, sentinel);
                state after = s;
                rule_call(r, t, after, freq.data(), phase.data(), expected.data(), count);

                for (kernel_path path : available_paths()) {
                    kernel_path_force(path);
                    oscillator x = instance_at(holder.table, s, rate);
                    std::vector<double> out(capacity, sentinel);
                    double* ins[2] = {freq.data(), phase.data()};
                    double* outs[1] = {out.data()};
                    function_of(r)(&x, nullptr, ins, 2, outs, 1, count, 0, nullptr);
                    ++calls;

                    const std::string where = std::string(path_name(path)) + ", routine " +
                                              std::to_string(static_cast<int>(r)) + ", size " +
                                              std::to_string(size) + ", trial " +
                                              std::to_string(trial) + ", count " +
                                              std::to_string(count);
                    ASSERT_TRUE(same_call(out, expected, x, after)) << where;
                }
            }
        }
    }
    kernel_path_force(chosen);
    RecordProperty("paths", static_cast<int>(available_paths().size()));
    RecordProperty("calls", static_cast<int>(calls));
}

// A running fade: the old table's call and the new one's by the rules, then
// sample k of the vector, the fade's sample done + k, is old + w (new - old)
// with w the smooth step t^2 (3 - 2t) at t = (done + k + 1) times the step
// 1 / (length + 1).
// Tables of one count, which the loops may read at once, and of two counts;
// the old table at the new one's position or at another.
TEST(fast_paths, a_fade_between_two_tables_writes_the_bits_of_the_plain_rules) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    // Two counts in each pairing of the two reductions (old, new): mask and
    // mask, size and mask, mask and size, size and size.
    const int32_t size_pairs[][2] = {{8, 8},  {6, 6},  {1024, 1024}, {16384, 16384},
                                     {16, 8}, {5, 64}, {1024, 1000}, {100, 6}};
    const routine routines[] = {routine::scalar, routine::unrolled4, routine::freq_signal,
                                routine::freq_phase_signals, routine::phase_signal};
    constexpr int32_t capacity = 80;
    constexpr double sentinel = 7.0;
    static char held;  // stands for the binding a fade holds; never read
    state_maker make(20261231);

    for (const auto& sizes : size_pairs) {
        std::vector<double> old_values(static_cast<size_t>(sizes[0]));
        std::vector<double> new_values(static_cast<size_t>(sizes[1]));
        for (double& v : old_values) v = make.uniform(-1.0, 1.0);
        for (double& v : new_values) v = make.uniform(-1.0, 1.0);
        table_holder old_holder{wavetable_from_doubles(old_values.data(), sizes[0])};
        table_holder new_holder{wavetable_from_doubles(new_values.data(), sizes[1])};
        ASSERT_NE(old_holder.table, nullptr);
        ASSERT_NE(new_holder.table, nullptr);
        const wavetable* old_t = old_holder.table;
        const wavetable* new_t = new_holder.table;
        const double ratio = old_t->size_real / new_t->size_real;

        for (int trial = 0; trial < 400; ++trial) {
            const double rate = make.one_in(2) ? 44100.0 : 48000.0;
            const double phase = make.one_in(8) ? 0.0 : make.uniform(0.0, 1.0);
            state now{};
            now.increment = make.increment(new_t->size_real);
            now.phase_offset = new_t->size_real * phase;
            now.position = make.position(new_t->size_real);
            now.frequency =
                make.one_in(3) ? (make.one_in(2) ? 0.0 : -0.0) : make.uniform(-2e4, 2e4);
            now.samplerate = rate;
            state old = now;
            old.increment = now.increment * ratio;
            old.phase_offset = old_t->size_real * phase;
            if (make.one_in(4)) old.position = make.position(old_t->size_real);
            const int32_t count = make.one_in(2) ? 64 : 1 + make.below(capacity - 1);
            const int64_t length = count + 1 + make.below(2000);
            const int64_t done = make.below(static_cast<int32_t>(length - count));
            std::vector<double> freq(capacity), phases(capacity);
            for (double& f : freq) f = make.frequency_sample(rate);
            // A signal held still, as sig~ gives it, takes loops of its own.
            if (make.one_in(3)) std::fill(freq.begin(), freq.end(), make.frequency_sample(rate));
            for (double& p : phases) p = make.phase_sample();

            for (routine r : routines) {
                std::vector<double> expected(capacity, sentinel), old_out(capacity, sentinel);
                state now_after = now, old_after = old;
                rule_call(r, old_t, old_after, freq.data(), phases.data(), old_out.data(), count);
                rule_call(r, new_t, now_after, freq.data(), phases.data(), expected.data(), count);
                const double step = 1.0 / static_cast<double>(length + 1);
                for (int32_t k = 0; k < count; ++k) {
                    const double t = static_cast<double>(done + 1 + k) * step;
                    const double w = t * t * (3.0 - 2.0 * t);
                    expected[k] = old_out[k] + w * (expected[k] - old_out[k]);
                }

                // The outlet may share memory with the inlet the routine reads.
                const bool shared = make.one_in(4);
                const std::vector<double>& read = r == routine::phase_signal ? phases : freq;
                if (shared) std::copy(read.begin() + count, read.end(), expected.begin() + count);

                for (kernel_path path : available_paths()) {
                    kernel_path_force(path);
                    std::vector<double> scratch(capacity, sentinel);
                    table_fade f{};
                    f.voice = instance_at(old_holder.table, old, rate);
                    f.holding = reinterpret_cast<table_binding*>(&held);
                    f.length = length;
                    f.done = done;
                    f.size_ratio = ratio;
                    f.capacity = capacity;
                    f.scratch = scratch.data();
                    oscillator x = instance_at(new_holder.table, now, rate);
                    x.phase = phase;
                    x.fade = &f;
                    std::vector<double> out(capacity, sentinel);
                    std::vector<double> freq_in = freq, phases_in = phases;
                    double* ins[2] = {freq_in.data(), phases_in.data()};
                    if (shared) {
                        out = read;
                        ins[r == routine::phase_signal ? 1 : 0] = out.data();
                    }
                    double* outs[1] = {out.data()};
                    function_of(r)(&x, nullptr, ins, 2, outs, 1, count, 0, nullptr);

                    const std::string where =
                        std::string(path_name(path)) + ", routine " +
                        std::to_string(static_cast<int>(r)) + ", sizes " +
                        std::to_string(sizes[0]) + " to " + std::to_string(sizes[1]) +
                        ", trial " + std::to_string(trial) + ", count " + std::to_string(count) +
                        (shared ? ", outlet on the inlet" : "");
                    ASSERT_TRUE(same_call(out, expected, x, now_after)) << where;
                    ASSERT_TRUE(same_bits(f.voice.position, old_after.position))
                        << where << ": the old table's position";
                    ASSERT_EQ(f.done, done + count) << where;
                }
            }
        }
    }
    kernel_path_force(chosen);
}

// The 4-point form at q: the cubic through the points j - 1 .. j + 2 around
// q (a negative fraction moves to the point below), written in the table's
// slopes a = y1 - y0, b = y0 - y-1, c = y2 - y1.
double rule_cubic(const wavetable* t, double q) {
    const int64_t i = rule_truncate(q);
    double x = q - static_cast<double>(i);
    int64_t j = floor_mod(i, t->size);
    if (x < 0.0) {
        x += 1.0;
        j = floor_mod(j - 1, t->size);
    }
    const double y0 = t->points[2 * j];
    const double a = t->points[2 * j + 1];
    const double b = t->points[2 * floor_mod(j - 1, t->size) + 1];
    const double c = t->points[2 * floor_mod(j + 1, t->size) + 1];
    const double second = (a - b) * 0.5;
    const double third = (c - 2.0 * a + b) * (1.0 / 6.0);
    return y0 + x * (a + (x - 1.0) * (second + (x + 1.0) * third));
}

// Position q (integer part i) as the modes reduce it before the 4-point
// form: q itself where i is a point of the table, otherwise j + frac.
double rule_reduce(const wavetable* t, double q, int64_t i) {
    if (i >= 0 && i < t->size) return q;
    return static_cast<double>(floor_mod(i, t->size)) + (q - static_cast<double>(i));
}

// The modes' rule of the routines without signals, one call: the unrolled
// routine's four lanes, each read by read(r) at its j + frac.
template <class Read>
void rule_modes_lanes(const wavetable* t, state& s, double* out, int32_t count, Read read) {
    double lane[4];
    double reduced;
    lane[0] = rule_wrap(s.phase_offset + s.position, t->size_real);
    for (int k = 1; k < 4; ++k) lane[k] = lane[k - 1] + s.increment;
    for (int32_t g = 0; g < count / 4; ++g) {
        for (int k = 0; k < 4; ++k) {
            rule_lookup(t, lane[k], &reduced);
            out[4 * g + k] = read(reduced);
            lane[k] = reduced + s.increment * 4.0;
        }
    }
    for (int32_t n = count / 4 * 4; n < count; ++n) {
        rule_lookup(t, lane[0], &reduced);
        out[n] = read(reduced);
        lane[0] = reduced + s.increment;
    }
    s.position = rule_sanitize(lane[0] - s.phase_offset);
}

// The modes' rule of a frequency signal, one call: four samples' advances
// summed among themselves before the position takes them, each position
// reduced as the modes reduce it and read there by read(r).
template <class Read>
void rule_modes_freq_signal(const wavetable* t, state& s, const double* freq_in, double* out,
                            int32_t count, Read read) {
    const double size = t->size_real;
    const double k = size * (1.0 / s.samplerate);
    double p = rule_wrap(s.phase_offset + s.position, size);
    if (count == 0) {
        s.position = rule_sanitize(p - s.phase_offset);
        return;
    }
    double at[4], a[4];
    double f = 0.0;
    double reduced = 0.0;
    for (int32_t n = 0; n < count;) {
        const int lanes = count - n >= 4 ? 4 : 1;
        for (int l = 0; l < lanes; ++l) {
            f = std::fmod(freq_in[n + l], s.samplerate);
            a[l] = f * k;
        }
        if (lanes == 4) {
            const double sum1 = a[0] + a[1];
            const double sum2 = sum1 + a[2];
            at[0] = p, at[1] = p + a[0], at[2] = p + sum1, at[3] = p + sum2;
            p = p + (sum2 + a[3]);
        } else {
            at[0] = p;
            p = p + a[0];
        }
        for (int l = 0; l < lanes; ++l) {
            reduced = rule_reduce(t, at[l], rule_truncate(at[l]));
            out[n + l] = read(reduced);
        }
        // The carried position is the last sample's reduced one moved on.
        if (n + lanes == count) p = reduced + a[lanes - 1];
        n += lanes;
    }
    if (std::isfinite(f)) s.frequency = f;
    s.position = rule_sanitize(p - s.phase_offset);
}

// The modes' rules with interpolation cubic, one call: the samples written
// and the state after it. The routines without signals keep the unrolled
// routine's four lanes and read at each lane's j + frac; a frequency signal
// sums four samples' advances among themselves before the position takes
// them; the phase signals' routines read at the phase plus the carried
// position, frequency 0 at the phase alone.
void rule_cubic_call(routine r, const wavetable* t, state& s, const double* freq_in,
                     const double* phase_in, double* out, int32_t count) {
    const double size = t->size_real;
    double reduced;
    switch (r) {
    case routine::scalar:
    case routine::unrolled4:
        rule_modes_lanes(t, s, out, count, [t](double r) { return rule_cubic(t, r); });
        break;
    case routine::freq_signal:
        rule_modes_freq_signal(t, s, freq_in, out, count,
                               [t](double r) { return rule_cubic(t, r); });
        break;
    case routine::phase_signal:
    case routine::freq_phase_signals: {
        const bool with_frequency = r == routine::freq_phase_signals;
        if (!with_frequency && !(s.frequency < 0.0) && !(s.frequency > 0.0)) {
            for (int32_t n = 0; n < count; ++n) {
                double ph;
                int64_t i;
                const double q = rule_phase_position(t, phase_in[n], -0.0, &ph, &i);
                out[n] = rule_cubic(t, rule_reduce(t, q, i));
            }
            break;
        }
        if (count == 0) break;
        // The phase's share added for the lookup and taken off again.
        const double k = size * (1.0 / s.samplerate);
        double p = s.position;
        double f = 0.0;
        for (int32_t n = 0; n < count; ++n) {
            f = std::fmod(freq_in[n], s.samplerate);
            double ph;
            int64_t i;
            const double q = rule_phase_position(t, phase_in[n], p, &ph, &i);
            reduced = rule_reduce(t, q, i);
            out[n] = rule_cubic(t, reduced);
            p = (reduced + (with_frequency ? f * k : s.increment)) - ph;
        }
        s.position = rule_sanitize(p);
        if (with_frequency && std::isfinite(f)) s.frequency = f;
        break;
    }
    }
}

// With interpolation cubic every path of every routine, and of the lookup at
// frequency 0, writes the bits of the rules above, and carries the position
// as they do, whether the table has its 4-point records or is read from its
// pairs. Signals come as the
// fast paths' own random samples, or (more often) as a steady frequency or a
// phase ramp within one turn, whose groups lie in the table together.
TEST(fast_paths, cubic_lanes_write_the_bits_of_the_plain_rule) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    const int32_t sizes[] = {1, 2, 3, 5, 8, 64, 100, 1024, 16384};
    const routine routines[] = {routine::scalar, routine::unrolled4, routine::freq_signal,
                                routine::freq_phase_signals, routine::phase_signal};
    constexpr int32_t capacity = 80;
    constexpr double sentinel = 7.0;
    state_maker make(20261229);
    // Each table read from its pairs first, then from its 4-point records.
    for (int32_t size : sizes) {
        table_holder holder{random_table(make, size)};
        ASSERT_NE(holder.table, nullptr);
        const wavetable* t = holder.table;
        for (bool records : {false, true}) {
            if (records) wavetable_add_cubic(holder.table);
            ASSERT_EQ(table_points_cubic(wavetable_current(t)) != nullptr, records) << size;
            for (int trial = 0; trial < 1500; ++trial) {
                const double rate = make.one_in(2) ? 44100.0 : 48000.0;
                state s = random_state(make, t, rate);
                const int32_t count = make.one_in(3) ? 64 : make.below(capacity - 8);
                std::vector<double> freq(capacity), phase(capacity);
                const double steady = make.uniform(-0.5 * rate, 0.5 * rate);
                const bool random_freq = make.one_in(3);
                for (double& f : freq) f = random_freq ? make.frequency_sample(rate) : steady;
                const double from = make.one_in(8) ? -0.0 : make.uniform(-0.1, 1.1);
                const double rise = make.uniform(-1.0, 1.0) / capacity;
                const bool random_phase = make.one_in(3);
                for (int32_t n = 0; n < capacity; ++n) {
                    phase[n] = random_phase ? make.phase_sample() : from + rise * n;
                }
                for (routine r : routines) {
                    // Half the time the phase signal's routine looks up at
                    // frequency 0 (of either sign, or not a number).
                    s.frequency = r != routine::phase_signal || make.one_in(2)
                                      ? make.uniform(-2e4, 2e4)
                                      : (make.one_in(3) ? nan : (make.one_in(2) ? 0.0 : -0.0));
                    std::vector<double> expected(capacity, sentinel);
                    state after = s;
                    rule_cubic_call(r, t, after, freq.data(), phase.data(), expected.data(), count);
                    for (kernel_path path : available_paths()) {
                        kernel_path_force(path);
                        oscillator x = instance_at(holder.table, s, rate);
                        x.interpolation = gensym("cubic");
                        std::vector<double> out(capacity, sentinel);
                        double* ins[2] = {freq.data(), phase.data()};
                        double* outs[1] = {out.data()};
                        function_of(r)(&x, nullptr, ins, 2, outs, 1, count, 0, nullptr);
                        const std::string where = std::string(path_name(path)) + ", routine " +
                                                  std::to_string(static_cast<int>(r)) + ", size " +
                                                  std::to_string(size) + ", trial " +
                                                  std::to_string(trial) + ", count " +
                                                  std::to_string(count) +
                                                  (records ? ", records" : ", pairs");
                        ASSERT_TRUE(same_call(out, expected, x, after)) << where;
                    }
                }
            }
        }
    }
    kernel_path_force(chosen);
}

// The band-limited rules at frequency 0 ---------------------------------------

// A change of turns folded into [0, 0.5]; not a number, or 2^51 turns or
// more, counts as no speed.
double rule_fold(double turns) {
    if (!(std::fabs(turns) < 2251799813685248.0)) return 0.0;
    return std::fabs(turns - std::nearbyint(turns));
}

// A level at table position r: the table itself (values null), or the copy
// at r * ratio, from the point below (truncated, a negative fraction moved
// to the point before), linear or in the 4-point form.
double rule_level_read(const wavetable* t, const bandlimit_level& level, bool cubic, double r) {
    if (level.values == nullptr) {
        double reduced;
        return cubic ? rule_cubic(t, r) : rule_lookup(t, r, &reduced);
    }
    const double q = r * level.ratio;
    const int64_t i = rule_truncate(q);
    double x = q - static_cast<double>(i);
    // Modulo 2^64, then the copy's size: -infinity's INT64_MIN less 1 is the
    // last point.
    uint64_t below = static_cast<uint64_t>(i);
    if (x < 0.0) {
        x += 1.0;
        below -= 1;
    }
    const double* v = level.values + (below & static_cast<uint64_t>(level.mask));
    if (!cubic) return v[0] + x * (v[1] - v[0]);
    const double a = v[1] - v[0], b = v[0] - v[-1], c = v[2] - v[1];
    const double second = (a - b) * 0.5;
    const double third = (c - 2.0 * a + b) * (1.0 / 6.0);
    return v[0] + x * (a + (x - 1.0) * (second + (x + 1.0) * third));
}

// The lookup at frequency 0 with antialias: the speed is the fastest change
// of the phase within the call; the level played is the first whose highest
// harmonic at that speed stays below 0.625 of the rate (or the last), mixed
// towards the next by where the speed lies past 0.605; each sample read at
// the phase alone, reduced as the modes reduce it.
// The levels played at a speed: the first whose highest harmonic at that
// speed stays below 0.625 of the rate (or the last), mixed towards the next
// by where the speed lies past 0.605. Reads at table position r.
struct rule_levels {
    const wavetable* t;
    const bandlimited_copies* c;
    bool cubic;
    int32_t k = 0;
    double weight = 0.0;

    rule_levels(const wavetable* table, const bandlimited_copies* copies, bool in_cubic,
                double speed)
        : t(table), c(copies), cubic(in_cubic) {
        while (k + 1 < c->count && !(c->levels[k].harmonics * speed < 0.625)) ++k;
        if (k + 1 < c->count) {
            weight = std::min(1.0, (c->levels[k].harmonics * speed - 0.605) / (0.625 - 0.605));
        }
    }
    double operator()(double r) const {
        const double from = rule_level_read(t, c->levels[k], cubic, r);
        if (!(weight > 0.0)) return from;
        return from + weight * (rule_level_read(t, c->levels[k + 1], cubic, r) - from);
    }
};

void rule_copies_lookup(const wavetable* t, const bandlimited_copies* c, bool cubic,
                        const double* phase_in, double* out, int32_t count) {
    double speed = 0.0;
    for (int32_t n = 0; n + 1 < count; ++n) {
        speed = std::max(speed, rule_fold(phase_in[n + 1] - phase_in[n]));
    }
    const rule_levels read(t, c, cubic, speed);
    for (int32_t n = 0; n < count; ++n) {
        double ph;
        int64_t i;
        const double q = rule_phase_position(t, phase_in[n], -0.0, &ph, &i);
        out[n] = read(rule_reduce(t, q, i));
    }
}

// With antialias 1 every path of the lookup at frequency 0, linear and in
// the 4-point form, writes the bits of the rule above. The phases ramp at
// speeds from every level's range (often within a fade between two), or
// come as the fast paths' random samples; ramps start anywhere from -1.5 to
// 2.5 turns, so that groups cross the table's ends.
TEST(fast_paths, copies_at_frequency_0_write_the_bits_of_the_plain_rule) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    const int32_t sizes[] = {1, 2, 3, 4, 5, 8, 64, 100, 600, 1024, 2048, 16384};
    constexpr int32_t capacity = 80;
    constexpr double sentinel = 7.0;
    state_maker make(20261231);
    for (int32_t size : sizes) {
        table_holder holder{random_table(make, size)};
        ASSERT_NE(holder.table, nullptr);
        wavetable_add_copies(holder.table);
        const wavetable* t = holder.table;
        const bandlimited_copies* copies = wavetable_current(holder.table)->copies;
        for (int trial = 0; trial < 1000; ++trial) {
            const bool cubic = make.one_in(2);
            const int32_t count = make.one_in(3) ? 64 : make.below(capacity - 8);
            // A speed within a level's range, a third of the time in its fade.
            double rise = std::pow(10.0, make.uniform(-6.0, -0.3));
            if (copies != nullptr && make.one_in(2)) {
                const double h = copies->levels[make.below(copies->count)].harmonics;
                rise = (make.one_in(3) ? make.uniform(0.605, 0.625) : make.uniform(0.0, 0.7)) / h;
            }
            if (make.one_in(2)) rise = -rise;
            const double from = make.one_in(8) ? -0.0 : make.uniform(-1.5, 2.5);
            const bool random_phase = make.one_in(4);
            std::vector<double> phase(capacity);
            for (int32_t n = 0; n < capacity; ++n) {
                phase[n] = random_phase ? make.phase_sample() : from + rise * n;
            }
            // Now and then one sample out of the ramp.
            if (!random_phase && make.one_in(4)) phase[make.below(capacity)] = make.phase_sample();
            std::vector<double> expected(capacity, sentinel);
            if (copies != nullptr) {
                rule_copies_lookup(t, copies, cubic, phase.data(), expected.data(), count);
            } else {
                state s{};
                s.samplerate = 44100.0;
                (cubic ? rule_cubic_call : rule_call)(routine::phase_signal, t, s, nullptr,
                                                      phase.data(), expected.data(), count);
            }
            for (kernel_path path : available_paths()) {
                kernel_path_force(path);
                oscillator x{};
                x.table = holder.table;
                x.fitted_size = holder.table->size;
                x.antialias = 1;
                x.interpolation = gensym(cubic ? "cubic" : "linear");
                x.frequency = make.one_in(3) ? nan : (make.one_in(2) ? 0.0 : -0.0);
                x.samplerate = 44100.0;
                x.samplerate_inv = 1.0 / 44100.0;
                std::vector<double> out(capacity, sentinel);
                double* ins[2] = {phase.data(), phase.data()};
                double* outs[1] = {out.data()};
                perform_phase_signal(&x, nullptr, ins, 2, outs, 1, count, 0, nullptr);
                for (int32_t n = 0; n < capacity; ++n) {
                    ASSERT_TRUE(same_bits(out[n], expected[n]))
                        << path_name(path) << (cubic ? ", cubic" : ", linear") << ", size "
                        << size << ", trial " << trial << ", count " << count << ": sample " << n
                        << " is " << std::hexfloat << out[n] << ", the rule gives "
                        << expected[n];
                }
            }
        }
    }
    kernel_path_force(chosen);
}

// With antialias 1 every path of the routines with a number or a frequency
// signal, linear and in the 4-point form, writes the bits of the modes' rules
// read through the levels of the call's speed, and carries the position and
// frequency as they do. The speed is the increment (a number) or the fastest
// frequency of the signal, in turns per sample folded. Frequencies come
// from every level's range (often within a fade between two, sometimes of
// either sign), held, moving among such values, or as the fast paths' random
// samples; positions start in and far out of the table.
TEST(fast_paths, copies_of_the_moving_routines_write_the_bits_of_the_plain_rule) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    const int32_t sizes[] = {1, 2, 3, 5, 8, 64, 100, 600, 1024, 2048, 16384};
    const routine routines[] = {routine::scalar, routine::unrolled4, routine::freq_signal};
    constexpr int32_t capacity = 80;
    constexpr double sentinel = 7.0;
    state_maker make(20261230);
    for (int32_t size : sizes) {
        table_holder holder{random_table(make, size)};
        ASSERT_NE(holder.table, nullptr);
        wavetable_add_copies(holder.table);
        const wavetable* t = holder.table;
        const bandlimited_copies* copies = wavetable_current(holder.table)->copies;
        if (copies == nullptr) continue;  // nothing to choose from: the table's own rule
        for (int trial = 0; trial < 600; ++trial) {
            const double rate = make.one_in(2) ? 44100.0 : 48000.0;
            const bool cubic = make.one_in(2);
            const int32_t count = make.one_in(3) ? 64 : make.below(capacity - 8);
            // A frequency within a level's range, a third of the time in its fade.
            const auto level_frequency = [&] {
                const double h = copies->levels[make.below(copies->count)].harmonics;
                const double turns =
                    (make.one_in(3) ? make.uniform(0.605, 0.625) : make.uniform(0.0, 0.7)) / h;
                return turns * rate * (make.one_in(4) ? -1.0 : 1.0);
            };
            std::vector<double> freq(capacity);
            const double held = level_frequency();
            const int kind = make.below(4);
            for (double& f : freq) {
                f = kind == 0 ? make.frequency_sample(rate) : (kind == 1 ? level_frequency() : held);
            }
            state s{};
            s.increment = kind == 0 ? make.increment(t->size_real) : held * t->size_real / rate;
            s.phase_offset = make.one_in(8) ? -0.0 : make.uniform(0.0, t->size_real);
            s.position = make.position(t->size_real);
            s.frequency = make.uniform(-2e4, 2e4);
            s.samplerate = rate;
            for (routine r : routines) {
                double speed = rule_fold(s.increment / t->size_real);
                if (r == routine::freq_signal) {
                    speed = 0.0;
                    for (int32_t n = 0; n < count; ++n) {
                        speed = std::max(speed, rule_fold(freq[n] * (1.0 / rate)));
                    }
                }
                const rule_levels read(t, copies, cubic, speed);
                std::vector<double> expected(capacity, sentinel);
                state after = s;
                if (r == routine::freq_signal) {
                    rule_modes_freq_signal(t, after, freq.data(), expected.data(), count, read);
                } else {
                    rule_modes_lanes(t, after, expected.data(), count, read);
                }
                for (kernel_path path : available_paths()) {
                    kernel_path_force(path);
                    oscillator x = instance_at(holder.table, s, rate);
                    x.antialias = 1;
                    x.interpolation = gensym(cubic ? "cubic" : "linear");
                    std::vector<double> out(capacity, sentinel);
                    double* ins[1] = {freq.data()};
                    double* outs[1] = {out.data()};
                    function_of(r)(&x, nullptr, ins, 1, outs, 1, count, 0, nullptr);
                    ASSERT_TRUE(same_call(out, expected, x, after))
                        << path_name(path) << (cubic ? ", cubic" : ", linear") << ", routine "
                        << static_cast<int>(r) << ", size " << size << ", trial " << trial
                        << ", count " << count << ", signal " << kind;
                }
            }
        }
    }
    kernel_path_force(chosen);
}

// x and the 40 doubles on either side of it.
void add_neighbours(double x, std::vector<double>* to) {
    to->push_back(x);
    double below = x, above = x;
    for (int k = 0; k < 40; ++k) {
        below = std::nextafter(below, -inf);
        above = std::nextafter(above, inf);
        to->push_back(below);
        to->push_back(above);
    }
}

// The bound that tells the unrolled routine's lanes which step leaves the
// table, checked against the additions themselves: every reduced position
// on either side of it, up to many units in the last place away and at
// random, leaves the table exactly when the bound says so.
TEST(fast_paths, the_wrap_bound_splits_the_positions_where_the_step_leaves_the_table) {
    state_maker make(20261231);
    int32_t found = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const double size =
            make.one_in(2) ? std::ldexp(1.0, make.below(20)) : 1.0 + make.below(50000);
        double step;
        switch (make.below(6)) {
        case 0: step = make.one_in(2) ? 0.0 : -0.0; break;
        case 1: step = std::ldexp(size, -make.below(12)) * (make.one_in(2) ? 1.0 : -1.0); break;
        case 2: step = make.uniform(-1e-9, 1e-9); break;
        case 3: step = (size - 1.0) * (make.one_in(2) ? 1.0 : -1.0); break;
        default: step = make.uniform(-(size - 1.0), size - 1.0); break;
        }
        if (std::fabs(step) > size - 1.0) continue;
        double bound;
        if (!wrap_bound(step, wrap_level(size, step), &bound)) continue;
        ++found;
        const bool up = !(step < 0.0);
        const auto leaves = [&](double r) { return up ? r + step >= size : r + step <= -1.0; };
        const auto said = [&](double r) { return up ? r >= bound : r <= bound; };
        std::vector<double> near;
        add_neighbours(bound, &near);
        for (int k = 0; k < 40; ++k) near.push_back(make.uniform(-1.0, size));
        for (double r : near) {
            if (!(r > -1.0 && r < size)) continue;
            ASSERT_EQ(said(r), leaves(r)) << std::hexfloat << "size " << size << ", step " << step
                                          << ", bound " << bound << ", position " << r;
        }
    }
    // Most steps have their bound near size - step; the rest take the
    // offset from every position instead.
    EXPECT_GT(found, 10000);
}

// The least double r in [lo, hi] for which holds(r), found by halving the
// ordered bit patterns (both ends nonnegative, holds(hi) true, and holds
// never turning false again).
template <class Holds>
double least_where(double lo, double hi, Holds holds) {
    int64_t a, b;
    std::memcpy(&a, &lo, sizeof a);
    std::memcpy(&b, &hi, sizeof b);
    while (a < b) {
        const int64_t m = a + (b - a) / 2;
        double r;
        std::memcpy(&r, &m, sizeof r);
        if (holds(r)) b = m; else a = m + 1;
    }
    double r;
    std::memcpy(&r, &a, sizeof r);
    return r;
}

// Lanes that hold the last position whose next one stays in the table, the
// first whose next one leaves it (one table or more on), and their
// neighbours, one group after the start: the four lanes against the lane
// rule, on every path.
TEST(fast_paths, unrolled_lanes_at_the_end_of_the_table_wrap_as_the_rule_says) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    state_maker make(7);
    for (int32_t size : {6, 8, 1000, 16384}) {
        std::vector<double> values(static_cast<size_t>(size));
        for (double& v : values) v = make.uniform(-1.0, 1.0);
        table_holder holder{wavetable_from_doubles(values.data(), size)};
        const wavetable* t = holder.table;
        const double n = t->size_real;
        for (int trial = 0; trial < 400; ++trial) {
            const bool up = trial % 2 == 0;
            const bool far = trial % 8 >= 4;
            const bool whole = trial % 4 < 2;  // a step of whole quarters
            double step;
            if (!far) {
                step = whole ? std::ldexp(n, -1 - make.below(4))
                             : make.uniform(up ? 0.01 : 1.0, n / 2.0 - 1.0);
                if (!up) step = std::max(step, 1.0);
            } else {
                step = whole ? n * (1.0 + make.below(12) / 4.0) : make.uniform(n - 1.0, 4.0 * n);
            }
            if (!up) step = -step;
            // The level the next position reaches from some position in the
            // table: a table's end for a positive step (size, 2 size...), a
            // table's start less one for a negative one (-1, -size - 1...).
            double level = 0.0;
            for (int k = 1; k <= 5; ++k) {
                const double candidate = up ? k * n : (1 - k) * n - 1.0;
                if (candidate - step > 0.0 && candidate - step < n) level = candidate;
            }
            if (level == 0.0) continue;
            // The edge: the first position whose next one reaches the level
            // upwards, or the last one downwards.
            const double edge =
                up ? least_where(0.0, n, [&](double r) { return r + step >= level; })
                   : std::nextafter(least_where(0.0, n, [&](double r) { return r + step > level; }),
                                    -inf);
            const double targets[4] = {edge, std::nextafter(edge, -inf), std::nextafter(edge, inf),
                                       std::nextafter(std::nextafter(edge, inf), inf)};
            // Starts whose lanes hold the targets, reduced, after the first
            // group: the start plus the step is the target some tables on
            // (or, where no start gives that exactly, just past it).
            double start[4];
            for (int k = 0; k < 4; ++k) {
                start[k] = -1.0;
                for (int tables = -5; tables <= 5 && start[k] < 0.0; ++tables) {
                    const double next = targets[k] + tables * n;
                    const double p0 = next - step;
                    const bool exact = next - tables * n == targets[k] && p0 + step == next;
                    if (exact && p0 >= 0.0 && p0 < n) {
                        start[k] = p0;
                    }
                }
                if (start[k] < 0.0) {
                    start[k] = least_where(0.0, n,
                                           [&](double p0) { return p0 + step >= targets[k]; });
                }
            }
            // Each start as lane 0 of a call of its own (in the table, so the
            // routine starts there): the other lanes follow it by a quarter of
            // the step. One instance for them all, as it carries its state
            // from call to call.
            const double inc = step / 4.0;
            oscillator x{};
            x.table = holder.table;
            x.fitted_size = holder.table->size;  // as a binding leaves it
            x.increment = inc;
            for (double p0 : start) {
                std::vector<double> expected(64), out(64);
                // A start found at the table's end is wrapped at entry.
                const double b = rule_wrap(p0, n);
                double rule_lanes[4] = {b, b + inc, b + inc + inc, b + inc + inc + inc};
                for (int g = 0; g < 16; ++g) {
                    for (int k = 0; k < 4; ++k) {
                        double reduced;
                        expected[4 * g + k] = rule_lookup(t, rule_lanes[k], &reduced);
                        rule_lanes[k] = reduced + step;
                    }
                }
                for (kernel_path path : available_paths()) {
                    kernel_path_force(path);
                    x.position = p0;
                    double* outs[1] = {out.data()};
                    perform_unrolled4(&x, nullptr, nullptr, 0, outs, 1, 64, 0, nullptr);
                    for (int m = 0; m < 64; ++m) {
                        ASSERT_TRUE(same_bits(out[m], expected[m]))
                            << path_name(path) << ", size " << size << std::hexfloat
                            << ", step " << step << ", start " << p0 << ", sample " << m << ": "
                            << out[m] << ", the rule gives " << expected[m];
                    }
                    ASSERT_TRUE(same_bits(x.position, rule_lanes[0]));
                }
            }
        }
    }
    kernel_path_force(chosen);
}

// A table of more than 2^28 points whose pages are mapped only where they are
// written: the rest reads as zeros and costs nothing.
struct sparse_table {
    table_points points{};
    wavetable table{};
    size_t bytes = 0;
    explicit sparse_table(int32_t size) {
#if defined(__unix__)
        bytes = (2 * static_cast<size_t>(size) + 2) * sizeof(double);
        void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) return;
        points.points = static_cast<double*>(at);
        points.size = size;
        points.size_real = static_cast<double>(size);
        points.mask = size - 1;
        table.current = &points;
        wavetable_mirror(&table, &points);
#else
        (void)size;
#endif
    }
    ~sparse_table() {
#if defined(__unix__)
        if (table.points != nullptr) munmap(table.points, bytes);
#endif
    }
    void set_pair(int64_t i, double value, double slope) {
        table.points[2 * i] = value;
        table.points[2 * i + 1] = slope;
    }
};

// Past 2^28 points an index's byte offset no longer fits in 32 bits: point
// 2^28 + 5 must be read, not point 5. At position 2^28 + 5.25, with the pair
// there (1, 0.5), every routine that reads the carried position plays
// 1 + 0.25 * 0.5 = 1.125 on every path; pair 5 holds -1.
TEST(fast_paths, tables_past_two_to_the_28_points_read_the_point_asked_for) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    constexpr int64_t far_point = (int64_t{1} << 28) + 5;
    const int32_t sizes[] = {(1 << 28) + 8, 1 << 29};  // any size, and a power of two
    const routine routines[] = {routine::scalar, routine::unrolled4, routine::freq_signal};
    for (int32_t size : sizes) {
        sparse_table sparse(size);
        if (sparse.table.points == nullptr) GTEST_SKIP() << "no sparse mapping of that size here";
        sparse.set_pair(far_point, 1.0, 0.5);
        sparse.set_pair(5, -1.0, 0.0);
        for (routine r : routines) {
            for (kernel_path path : available_paths()) {
                kernel_path_force(path);
                oscillator x{};
                x.table = &sparse.table;
                x.position = static_cast<double>(far_point) + 0.25;
                x.samplerate = 44100.0;
                x.samplerate_inv = 1.0 / 44100.0;
                std::vector<double> out(16, 7.0), freq(16, 0.0);
                double* ins[1] = {freq.data()};
                double* outs[1] = {out.data()};
                function_of(r)(&x, nullptr, ins, 1, outs, 1, 16, 0, nullptr);
                for (int32_t n = 0; n < 16; ++n) {
                    ASSERT_EQ(out[n], 1.125) << path_name(path) << ", routine "
                                             << static_cast<int>(r) << ", size " << size
                                             << ", sample " << n;
                }
            }
        }
    }
    kernel_path_force(chosen);
}

// One call of routine r from s on every path against the rule, every sample
// and the state after it.
void expect_rule_bits_on_every_path(routine r, wavetable* t, const state& s,
                                    std::vector<double>& freq, std::vector<double>& phase,
                                    int32_t count, const std::string& where) {
    constexpr double sentinel = 7.0;
    const size_t capacity = freq.size();
    std::vector<double> expected(capacity, sentinel);
    state after = s;
    rule_call(r, t, after, freq.data(), phase.data(), expected.data(), count);
    for (kernel_path path : available_paths()) {
        kernel_path_force(path);
        oscillator x = instance_at(t, s, s.samplerate);
        std::vector<double> out(capacity, sentinel);
        double* ins[2] = {freq.data(), phase.data()};
        double* outs[1] = {out.data()};
        function_of(r)(&x, nullptr, ins, 2, outs, 1, count, 0, nullptr);
        const std::string at = std::string(path_name(path)) + ", " + where;
        ASSERT_TRUE(same_call(out, expected, x, after)) << at;
    }
}

// A frequency signal that holds one value, as sig~ gives it (the AVX2 path
// tells it and works its advance out once), against the rule's serial sums.
// At a rate equal to the table's size the increment is the frequency itself,
// so the cases below set it to the bit:
// sums that cross a binade up and down, start on its edge, lie halfway
// between two doubles of the binade (where rounding to even alternates),
// pass through 0 and -0, wrap the table, and increments that are 0, -0, not
// finite or reduced by the rate. Then random held signals on several tables.
TEST(fast_paths, a_held_frequency_signal_writes_the_bits_of_the_plain_rule) {
    module_env_start();
    const kernel_path chosen = kernel_path_current();
    state_maker make(20261232);
    struct held_case {
        double position, frequency;
    };
    const double u4096 = 0x1p-40;  // the spacing of the doubles in [4096, 8192)
    const held_case cases[] = {
        {8191.9, 0.37},                  // up across 8192
        {8192.2, -0.37},                 // down across 8192
        {8192.0, -0x1p-41},              // on the edge, toward 0 by less than the spacing
        {8192.0, 0x1p-41},               // on the edge, away from 0: a tie, stays
        {8192.0, -0x1p-42},
        {8193.0, -0.5 - 3 * 0x1p-42},    // onto the edge, whose sum rounds below it
        {4096.5, 1.5 * u4096},           // halfway: even and odd sums alternate
        {4096.5 + u4096, 1.5 * u4096},
        {4100.0, 100.0 + 0.5 * u4096},   // halfway above a whole step
        {4100.0, -100.0 - 0.5 * u4096},
        {6000.25, 0.25 * u4096},         // below half the spacing: the sum stays
        {6000.25, 0.75 * u4096},
        {5000.0, 2.5 * u4096},
        {0.01, 0.001},                   // through many small binades
        {3.0, -0.25},                    // down through 0 to negatives
        {0.75, -0.25},
        {0.5, -0.5},                     // to exactly 0
        {-0.3, 0.1},                     // a reduced position just below 0, going up
        {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}, {1234.5, -0.0}, {1234.5, 0.0},
        {16380.0, 1.7},                  // past the table's end: the mask wraps
        {10.0, 16383.75},                // nearly a table a sample
        {10.0, -16383.75},
        {100.0, 16384.0},                // the rate itself: reduced to 0
        {100.0, 20000.5},                // above the rate: reduced
        {100.0, nan}, {100.0, inf}, {100.0, -inf}, {100.0, 1e300},
        {8191.0, 1.0},                   // whole steps onto the edge
        {8190.0, 0.5},
    };
    const int32_t counts[] = {1, 3, 4, 5, 63, 64, 67};
    {
        std::vector<double> values(16384);
        for (double& v : values) v = make.uniform(-1.0, 1.0);
        table_holder holder{wavetable_from_doubles(values.data(), 16384)};
        for (const held_case& c : cases) {
            for (int32_t count : counts) {
                state s{};
                s.position = c.position;
                s.phase_offset = 0.0;
                s.frequency = 1.0;
                s.samplerate = 16384.0;
                std::vector<double> freq(72, c.frequency), phase(72, 0.0);
                std::ostringstream where;
                where << std::hexfloat << "position " << c.position << ", frequency "
                      << c.frequency << ", count " << count;
                expect_rule_bits_on_every_path(routine::freq_signal, holder.table, s, freq, phase,
                                               count, where.str());
                if (HasFatalFailure()) return;
            }
        }
    }
    for (int32_t size : {1, 8, 1000, 1024, 16384}) {
        std::vector<double> values(static_cast<size_t>(size));
        for (double& v : values) v = make.uniform(-1.0, 1.0);
        table_holder holder{wavetable_from_doubles(values.data(), size)};
        for (int trial = 0; trial < 3000; ++trial) {
            state s{};
            s.samplerate = make.one_in(3) ? static_cast<double>(size) : 48000.0;
            s.phase_offset = make.one_in(2) ? 0.0 : make.uniform(0.0, size);
            s.position = make.position(size);
            s.frequency = 440.0;
            const int32_t count = make.one_in(2) ? 64 : 1 + make.below(70);
            std::vector<double> freq(72, make.frequency_sample(s.samplerate)), phase(72, 0.0);
            // Now and then one sample moves: the held form must see it.
            if (make.one_in(8)) {
                freq[static_cast<size_t>(make.below(count))] = make.frequency_sample(s.samplerate);
            }
            expect_rule_bits_on_every_path(routine::freq_signal, holder.table, s, freq, phase,
                                           count,
                                           "size " + std::to_string(size) + ", trial " +
                                               std::to_string(trial));
            if (HasFatalFailure()) return;
        }
    }
    kernel_path_force(chosen);
}

}  // namespace

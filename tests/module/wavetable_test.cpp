// The wavetable builders: the point rule, the 513 rule, strides, widening,
// the bound on the data, and memory.
#include "tables/wavetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/memory.h"
#include "tables/cubic.h"
#include "tests/support/module_env.h"

namespace {

using pair_list = std::vector<std::pair<double, double>>;

// Every pair of t, the guard pair last.
pair_list pairs_of(const wavetable* t) {
    // The points array interleaves value and slope, so pair i sits at 2 * i and 2 * i + 1. The
    // loop runs to i == size inclusive because the guard pair follows the last point: size 4 gives
    // 5 pairs, read from 10 doubles.
    pair_list out;
    for (int32_t i = 0; i <= t->size; ++i) out.emplace_back(t->points[2 * i], t->points[2 * i + 1]);
    return out;
}

// The point rule written out plainly: value r[i], slope to the next value,
// the last slope back to r[0], guard pair given by the caller.
pair_list point_rule(const std::vector<double>& r, std::pair<double, double> guard) {
    pair_list out;
    const size_t n = r.size();
    // The modulo closes the cycle: with r = {1, 2, 4} the slopes are 1, 2 and 1 - 4 = -3. A single
    // value is its own neighbour and gets slope 0.
    for (size_t i = 0; i < n; ++i) out.emplace_back(r[i], r[(i + 1) % n] - r[i]);
    out.push_back(guard);
    return out;
}

// The usual guard repeats pair 0. With one value there is no r[1] to read, so the guard's slope is
// given as 0, the same slope the rule gives the point itself.
pair_list point_rule(const std::vector<double>& r) {
    return point_rule(r, {r[0], r.size() > 1 ? r[1] - r[0] : 0.0});
}

// Pairs compared exactly: the builder and the rule do the same subtractions.
::testing::AssertionResult same_pairs(const pair_list& got, const pair_list& want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure()
               << "pair count " << got.size() << ", expected " << want.size();
    }
    for (size_t i = 0; i < got.size(); ++i) {
        // The comparison has no tolerance, and a NaN differs even from itself, so a NaN that leaks
        // into a pair is reported as a difference.
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure()
                   << "first difference at pair " << i << " of " << got.size() << ": ("
                   << got[i].first << ", " << got[i].second << "), expected (" << want[i].first
                   << ", " << want[i].second << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Positions 0, stride, 2 * stride... of samples, widened.
std::vector<double> row_of(const std::vector<float>& samples, int32_t count, int32_t stride) {
    std::vector<double> r;
    // There is no bound check here: the caller must supply at least (count - 1) * stride + 1
    // samples. The index is widened before the multiplication, so the product is not formed in 32
    // bits.
    for (int32_t i = 0; i < count; ++i) r.push_back(samples[static_cast<size_t>(i) * stride]);
    return r;
}

// Since 37 and 101 share no factor, 101 consecutive values are all different, and a wrong offset
// or stride shows up in the pairs. At scale 1 they are whole numbers from -50 to 50, starting -50,
// -13, 24, -40, so their differences are exact.
std::vector<float> ramp(size_t n, float scale = 1.0f) {
    std::vector<float> v;
    for (size_t i = 0; i < n; ++i) v.push_back(scale * static_cast<float>((i * 37) % 101) - 50.0f);
    return v;
}

// The length as the builders' `available` argument, which counts samples in the data, not points
// in the table: 8 samples at stride 2 make 4 points, yet 8 is passed.
int64_t whole(const std::vector<float>& v) { return static_cast<int64_t>(v.size()); }

class WavetableTest : public ::testing::Test {
protected:
    void SetUp() override { module_env_start(); }
};

// One build whose data covers the whole window. `expected` holds count + 1 pairs, since the guard
// is listed too.
struct sample_case {
    const char* reason;
    std::vector<float> samples;
    int32_t count;
    int32_t stride;
    pair_list expected;  // guard pair last
};

TEST_F(WavetableTest, SmallCountsAndStrides) {
    // The expected pairs are worked by hand, independently of point_rule. At stride 2, for
    // example, positions 0, 2, 4 and 6 give 10, 20, 30 and 40, and the last slope is 10 - 40 =
    // -30.
    const sample_case cases[] = {
        {"count 1 gives a flat point", {5, 9, 9, 9}, 1, 3, {{5, 0}, {5, 0}}},
        {"count 2", {1, 3}, 2, 1, {{1, 2}, {3, -2}, {1, 2}}},
        {"count 3", {1, 2, 4}, 3, 1, {{1, 1}, {2, 2}, {4, -3}, {1, 1}}},
        {"count 4, one whole group", {1, 2, 4, 8}, 4, 1, {{1, 1}, {2, 2}, {4, 4}, {8, -7}, {1, 1}}},
        {"count 5, one group and one more",
         {1, 2, 4, 8, 16},
         5,
         1,
         {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, -15}, {1, 1}}},
        {"stride 2 skips the odd positions",
         {10, 11, 20, 21, 30, 31, 40, 41},
         4,
         2,
         {{10, 10}, {20, 10}, {30, 10}, {40, -30}, {10, 10}}},
        {"stride 0 reads position 0 only",
         {7, 1, 2},
         4,
         0,
         {{7, 0}, {7, 0}, {7, 0}, {7, 0}, {7, 0}}},
    };
    for (const sample_case& c : cases) {
        wavetable* t =
            wavetable_from_samples(c.samples.data(), c.count, c.stride, whole(c.samples));
        ASSERT_NE(t, nullptr) << c.reason;
        EXPECT_EQ(t->size, c.count) << c.reason;
        // The mask is count - 1 even when count is not a power of two: count 5 gives 4.
        EXPECT_EQ(t->mask, c.count - 1) << c.reason;
        EXPECT_EQ(t->size_real, static_cast<double>(c.count)) << c.reason;
        // A new table starts with no reference counted, so the test frees it directly instead of
        // releasing a binding.
        EXPECT_EQ(t->refcount, 0) << c.reason;
        EXPECT_TRUE(same_pairs(pairs_of(t), c.expected)) << c.reason;
        wavetable_free(t);
    }
}

// Every mix of whole groups of four and a remainder, at several strides.
TEST_F(WavetableTest, PointRuleForEveryGroupingAndStride) {
    // 2400 samples cover the furthest position read, 513 * 3 = 1539 for count 514 at stride 3. No
    // zero filling takes part, and row_of stays inside the vector.
    const std::vector<float> samples = ramp(4 * 600);
    for (int32_t stride : {1, 2, 3}) {
        // 513 is left out because it builds 512 points with a guard of its own; its neighbours 512
        // and 514 follow the plain rule.
        for (int32_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 511, 512, 514}) {
            wavetable* t = wavetable_from_samples(samples.data(), count, stride, whole(samples));
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(same_pairs(pairs_of(t), point_rule(row_of(samples, count, stride))))
                << "count " << count << ", stride " << stride;
            wavetable_free(t);
        }
    }
}

// At stride 1 the 513th sample is 7, so the guard must be (7, 0), while a copy of pair 0 would be
// (-50, 37). The last slope is -50 - (-30) = -20; running on to the 513th sample would make it 37.
TEST_F(WavetableTest, Count513GivesTheGuardFromThe513thSample) {
    const std::vector<float> samples = ramp(2 * 513);
    for (int32_t stride : {1, 2}) {
        wavetable* t = wavetable_from_samples(samples.data(), 513, stride, whole(samples));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size, 512) << "stride " << stride;
        EXPECT_EQ(t->mask, 511) << "stride " << stride;
        EXPECT_EQ(t->size_real, 512.0) << "stride " << stride;
        const double s512 = samples[static_cast<size_t>(512) * stride];
        // The last slope still runs back to the first sample, not on to s[512].
        EXPECT_TRUE(same_pairs(pairs_of(t), point_rule(row_of(samples, 512, stride), {s512, 0.0})))
            << "stride " << stride;
        wavetable_free(t);
    }
}

TEST_F(WavetableTest, DoublesFollowThePointRuleAnd513ReadsNo513thValue) {
    std::vector<double> values;
    for (int i = 0; i < 513; ++i) values.push_back(std::sin(0.05 * i) * 3.0);
    // A trap: if the builder used this value in a slope or in the guard, the result would be NaN
    // and same_pairs would fail.
    values[512] = std::numeric_limits<double>::quiet_NaN();

    for (int32_t count : {1, 2, 5, 512}) {
        wavetable* t = wavetable_from_doubles(values.data(), count);
        ASSERT_NE(t, nullptr);
        const std::vector<double> r(values.begin(), values.begin() + count);
        EXPECT_TRUE(same_pairs(pairs_of(t), point_rule(r))) << "count " << count;
        wavetable_free(t);
    }

    wavetable* t = wavetable_from_doubles(values.data(), 513);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 512);
    const std::vector<double> r(values.begin(), values.begin() + 512);
    // Unlike the sample builder, the one for doubles keeps the copy of pair 0 as guard at count
    // 513, so the two-argument form of point_rule is not needed.
    EXPECT_TRUE(same_pairs(pairs_of(t), point_rule(r)));
    wavetable_free(t);
}

// Near 1 a float cannot resolve 1e-8, so subtracting first gives exactly 1, while widening first
// gives about 0.99999999. The builder must widen each sample before it subtracts.
TEST_F(WavetableTest, SlopesSubtractWidenedSamples) {
    const std::vector<float> samples = {1.0e-8f, 1.0f};
    const double widened = static_cast<double>(samples[1]) - static_cast<double>(samples[0]);
    const double narrow = static_cast<double>(samples[1] - samples[0]);
    ASSERT_NE(widened, narrow) << "the fixture must tell the two orders apart";

    wavetable* t = wavetable_from_samples(samples.data(), 2, 1, whole(samples));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->points[0], static_cast<double>(samples[0]));
    EXPECT_EQ(t->points[1], widened);
    // Index 3 is the slope of point 1, the last one, which runs back to the first sample.
    EXPECT_EQ(t->points[3], static_cast<double>(samples[0]) - static_cast<double>(samples[1]));
    wavetable_free(t);
}

// Samples past `available` read as 0. The vectors are exactly as long as the
// data, so the address sanitizer catches any read past them.
TEST_F(WavetableTest, SamplesPastTheDataReadAsZero) {
    // `available` is kept apart from the vector's length so that a row can declare less data than
    // it holds, or a negative amount. `row` is what the builder should see after zero filling,
    // `guard` the pair after it.
    struct bound_case {
        const char* reason;
        std::vector<float> samples;
        int32_t count;
        int32_t stride;
        int64_t available;
        std::vector<double> row;
        std::pair<double, double> guard;
    };
    // In the stride row, positions 0, 2, 4 and 6 are wanted but only 5 samples exist, so the last
    // reads 0 and its slope is 4 - 0 = 4. In the 32-bit row, the third position is 4294967294;
    // wrapped to 32 bits it would be -2, which passes a check against the end and reads before the
    // data.
    const bound_case cases[] = {
        {"window runs past the end", {1, 2, 3}, 5, 1, 3, {1, 2, 3, 0, 0}, {1, 1}},
        {"stride runs past the end", {4, 0, 5, 0, 6}, 4, 2, 5, {4, 5, 6, 0}, {4, 1}},
        {"nothing available", {9}, 3, 1, 0, {0, 0, 0}, {0, 0}},
        {"negative available", {9}, 2, 1, -4, {0, 0}, {0, 0}},
        {"positions past the 32-bit range", {3}, 3, INT32_MAX, 1, {3, 0, 0}, {3, -3}},
    };
    for (const bound_case& c : cases) {
        wavetable* t = wavetable_from_samples(c.samples.data(), c.count, c.stride, c.available);
        ASSERT_NE(t, nullptr) << c.reason;
        EXPECT_TRUE(same_pairs(pairs_of(t), point_rule(c.row, c.guard))) << c.reason;
        wavetable_free(t);
    }

    // The guard sample of a 513 window past the data is 0 as well.
    const std::vector<float> samples = ramp(512);
    wavetable* t = wavetable_from_samples(samples.data(), 513, 1, whole(samples));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(same_pairs(pairs_of(t), point_rule(row_of(samples, 512, 1), {0.0, 0.0})));
    wavetable_free(t);
}

// The points a refresh brings: the point rule over the new samples, zeros
// past the data, and a guard that copies the new pair 0 (a 513th sample is
// not read).
TEST_F(WavetableTest, RefreshPointsFollowThePointRuleAndCopyTheNewPairZero) {
    const std::vector<float> after = ramp(300, 0.5f);
    // The refresh builder takes a number of points, not a window count, so 513 is converted first.
    // Given just 512, it cannot tell that a 513th sample was asked for.
    const int32_t size = wavetable_size_for_count(513);
    ASSERT_EQ(size, 512);
    table_points* points = wavetable_points_from_samples(size, after.data(), 1, whole(after));
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->size, 512);
    EXPECT_EQ(points->mask, 511);
    EXPECT_EQ(points->size_real, 512.0);
    EXPECT_EQ(points->stamp, 0u);
    EXPECT_EQ(points->copies, nullptr);
    // The local record only lends its fields to pairs_of, which reads a wavetable. It owns
    // nothing: the points are freed on their own, after the last read through it.
    wavetable t{};
    wavetable_mirror(&t, points);
    std::vector<double> r = row_of(after, 300, 1);
    // The join with the zeros has slopes too: the last sample is -23, so pair 299 has slope 23,
    // and the last slope runs from 0 back to -50.
    r.resize(512, 0.0);
    EXPECT_TRUE(same_pairs(pairs_of(&t), point_rule(r)));
    wavetable_points_free(points);
}

// The 4-point records of each builder's pairs: each point's value and slope
// again, and its (second, third) of the 4-point form, its neighbours
// wrapped. Worked by hand on rows whose third differences are 0 or a power
// of two, so that each third is the double nearest a sixth of it.
TEST_F(WavetableTest, BendsFollowThePairsWithTheirNeighboursWrapped) {
    // `bends` has one (second, third) pair per point and no guard entry.
    struct bend_case {
        const char* reason;
        std::vector<float> samples;
        pair_list bends;
    };
    // With neighbours a, b, c, d around point b, second is (a - 2b + c) / 2 and third is (d - 3c +
    // 3b - a) / 6. For the ramp's point 0 these are 7, 0, 1, 2, giving 8 / 2 = 4 and (2 - 3 + 0 -
    // 7) / 6 = -8 / 6.
    const bend_case cases[] = {
        {"one point bends nowhere", {5}, {{0, 0}}},
        {"two points, each the other's neighbour on both sides",
         {0, 2},
         {{2, -8.0 / 6.0}, {-2, 8.0 / 6.0}}},
        {"a square wave's corners",
         {0, 1, 0, -1},
         {{0, -2.0 / 6.0}, {-1, 2.0 / 6.0}, {0, 2.0 / 6.0}, {1, -2.0 / 6.0}}},
        {"a ramp bends only where it closes",
         {0, 1, 2, 3, 4, 5, 6, 7},
         {{4, -8.0 / 6.0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, -8.0 / 6.0}, {-4, 16.0 / 6.0}}},
    };
    // The bends, each record's point checked against its pair on the way.
    const auto bends_of = [](const double* points, int32_t size) {
        cubic_records* made = cubic_records_build(points, size);
        // An ASSERT cannot be used in a lambda that returns a value. A failed build is recorded
        // here and returns an empty list, which then fails the comparison as well.
        EXPECT_NE(made, nullptr);
        pair_list out;
        if (made == nullptr) return out;
        const double* records = made->values;
        // A record is four doubles, 32 bytes, so an aligned start puts every record on a 32-byte
        // boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(records) % 32, 0u);
        for (int32_t i = 0; i < size; ++i) {
            const double* record = records + 4 * i;
            EXPECT_EQ(record[0], points[2 * i]) << "point " << i;
            EXPECT_EQ(record[1], points[2 * i + 1]) << "point " << i;
            out.emplace_back(record[2], record[3]);
        }
        cubic_records_free(made);
        return out;
    };
    // Each row goes through the sample builder, the one for doubles and the refresh builder, which
    // must all lead to the same bends.
    for (const bend_case& c : cases) {
        const auto count = static_cast<int32_t>(c.samples.size());
        const int64_t available = whole(c.samples);
        wavetable* t = wavetable_from_samples(c.samples.data(), count, 1, available);
        ASSERT_NE(t, nullptr) << c.reason;
        EXPECT_TRUE(same_pairs(bends_of(t->points, t->size), c.bends)) << c.reason;
        wavetable_free(t);
        const std::vector<double> values(c.samples.begin(), c.samples.end());
        t = wavetable_from_doubles(values.data(), count);
        ASSERT_NE(t, nullptr) << c.reason;
        EXPECT_TRUE(same_pairs(bends_of(t->points, t->size), c.bends)) << c.reason << ", doubles";
        wavetable_free(t);
        table_points* p = wavetable_points_from_samples(count, c.samples.data(), 1, available);
        ASSERT_NE(p, nullptr) << c.reason;
        EXPECT_TRUE(same_pairs(bends_of(p->points, p->size), c.bends)) << c.reason << ", refresh";
        wavetable_points_free(p);
    }
}

TEST_F(WavetableTest, BadArgumentsBuildNothing) {
    const std::vector<float> samples = {1, 2, 3, 4};
    const double values[] = {1, 2};
    const int64_t live = memory_live_bytes();
    EXPECT_EQ(wavetable_from_samples(samples.data(), 0, 1, 4), nullptr) << "count 0";
    EXPECT_EQ(wavetable_from_samples(samples.data(), -3, 1, 4), nullptr) << "negative count";
    EXPECT_EQ(wavetable_from_samples(samples.data(), 2, -1, 4), nullptr) << "negative stride";
    EXPECT_EQ(wavetable_from_doubles(values, 0), nullptr) << "count 0";
    EXPECT_EQ(wavetable_from_doubles(nullptr, 2), nullptr) << "no values";
    EXPECT_EQ(memory_live_bytes(), live);
    // Freeing null must be accepted without a crash.
    wavetable_free(nullptr);
}

// Either allocation failing leaves nothing allocated.
TEST_F(WavetableTest, NoMemoryLeavesNothingAllocated) {
    const std::vector<float> samples = ramp(100);
    const struct {
        const char* reason;
        int64_t cap;
    } cases[] = {
        {"no room for the record", 8},
        {"room for the record, not for the points", 256},
    };
    for (const auto& c : cases) {
        const int64_t live = memory_live_bytes();
        // The count of failed calls shows that the null results come from a refused allocation,
        // not from rejected arguments.
        const uint64_t failed = memory_get_counters(THREAD_MAIN).failed_calls;
        memory_set_cap(c.cap);
        wavetable* t = wavetable_from_samples(samples.data(), 100, 1, whole(samples));
        wavetable* d = wavetable_from_doubles(std::vector<double>(100, 1.0).data(), 100);
        // The cap is lifted before the checks, so it spans just the two builds and does not carry
        // into the next row.
        memory_set_cap(memory_no_cap);
        EXPECT_EQ(t, nullptr) << c.reason;
        EXPECT_EQ(d, nullptr) << c.reason;
        EXPECT_EQ(memory_live_bytes(), live) << c.reason;
        EXPECT_GT(memory_get_counters(THREAD_MAIN).failed_calls, failed) << c.reason;
    }
}

TEST_F(WavetableTest, FreeGivesBackBothAllocations) {
    const std::vector<float> samples = ramp(64);
    const int64_t live = memory_live_bytes();
    wavetable* t = wavetable_from_samples(samples.data(), 64, 1, whole(samples));
    ASSERT_NE(t, nullptr);
    // This is a lower bound, since the records may take more than their bare sizes: 64 points and
    // the guard alone are 130 doubles, 1040 bytes.
    EXPECT_GE(memory_live_bytes() - live,
              static_cast<int64_t>(sizeof(wavetable) + sizeof(table_points) +
                                   (2 * 64 + 2) * sizeof(double)));
    wavetable_free(t);
    EXPECT_EQ(memory_live_bytes(), live);
}

}  // namespace

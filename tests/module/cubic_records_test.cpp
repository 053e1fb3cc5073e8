// The 4-point records belong to a table's points: made when some instance
// plays them in cubic, shared by every instance, made again with a refresh's
// points, and given back with the table; a table nobody plays in cubic keeps
// its 16 bytes a point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "host/memory.h"
#include "records/symbols.h"
#include "records/wavetable.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tests/module/dsp_fixture.h"

namespace {

class cubic_records_test : public dsp_fixture {
protected:
    void turn_on_while_a_refresh_waits(bool by_another);
};

const double* records_of(const oscillator* x) {
    return table_points_cubic(wavetable_current(x->table));
}

// The cubic through y(-1), y(0), y(1), y(2) at x in [0, 1), in Lagrange's
// own form.
double lagrange(double ym1, double y0, double y1, double y2, double x) {
    return -x * (x - 1.0) * (x - 2.0) / 6.0 * ym1 + (x + 1.0) * (x - 1.0) * (x - 2.0) / 2.0 * y0 -
           (x + 1.0) * x * (x - 2.0) / 2.0 * y1 + (x + 1.0) * x * (x - 1.0) / 6.0 * y2;
}

// Samples whose every value a float holds exactly.
std::vector<float> eighths(const std::vector<int>& numerators) {
    std::vector<float> v;
    for (int n : numerators) v.push_back(static_cast<float>(n) / 8.0f);
    return v;
}

TEST_F(cubic_records_test, MadeWhenAnInstancePlaysCubicAndSharedByAll) {
    constexpr int32_t points = 44100;
    make_buffer("records_wave", 1, std::vector<float>(points, 0.25f));
    oscillator* cosine = make_osc(atoms(440.0));
    ASSERT_NE(cosine, nullptr);
    const int64_t before = memory_live_bytes();
    oscillator* a = make_osc(atoms(440.0, "@buffer", "records_wave"));
    ASSERT_NE(a, nullptr);
    dsp_on();
    ASSERT_NE(a->table, nullptr);
    EXPECT_EQ(records_of(a), nullptr) << "nobody plays it in cubic";
    EXPECT_EQ(records_of(cosine), nullptr) << "nobody plays the cosine in cubic";
    // The instance and its table: 16 bytes a point and a little more.
    const int64_t linear = memory_live_bytes() - before;
    EXPECT_GE(linear, 16 * int64_t{points});
    EXPECT_LT(linear, 17 * int64_t{points});

    // Turned on by the attribute: 32 bytes a point more, in one block.
    set_attr(a, "interpolation", atoms("cubic"));
    const double* records = records_of(a);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(records) % 32, 0u);
    const int64_t added = memory_live_bytes() - before - linear;
    EXPECT_GE(added, 32 * int64_t{points});
    EXPECT_LT(added, 32 * int64_t{points} + 128);
    std::cout << points << "-point buffer: instance and table " << linear << " bytes ("
              << static_cast<double>(linear) / points << " a point), records " << added
              << " more\n";

    // Another instance, cubic from its creation: the same records.
    oscillator* b = make_osc(atoms(880.0, "@buffer", "records_wave", "@interpolation", "cubic"));
    ASSERT_NE(b, nullptr);
    dsp_on();
    ASSERT_EQ(b->table, a->table);
    EXPECT_NE(records_of(b), nullptr);
    EXPECT_EQ(records_of(b), records_of(a));
    EXPECT_EQ(records_of(cosine), nullptr) << "b held the cosine only until it bound";

    // The cosine gets its own the first time an instance plays it in cubic.
    oscillator* c = make_osc(atoms(440.0, "@interpolation", "cubic"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(records_of(cosine), nullptr) << "c is not bound yet";
    dsp_on();
    ASSERT_EQ(c->table, cosine->table);
    EXPECT_NE(records_of(cosine), nullptr);
}

TEST_F(cubic_records_test, RefreshedWithThePointsAndFreedWithTheTable) {
    // Frequency 0 and a phase signal: sample n lies at position q(n), a
    // quarter past each point in turn, the seam included.
    const std::vector<float> first = eighths({1, -3, 5, 2, 0, 7, -6, 4});
    const std::vector<float> second = eighths({-2, 6, 1, 1, -7, 3, 0, 5, -1, 4, 2, -4});
    make_buffer("records_refresh", 1, first);
    oscillator* x = make_osc(atoms(0.0, "@buffer", "records_refresh"));
    ASSERT_NE(x, nullptr);
    const auto n_points = static_cast<int32_t>(second.size());
    std::vector<double> turns(64);
    for (int32_t n = 0; n < 64; ++n) turns[n] = ((n % n_points) + 0.25) / n_points;
    feed(x, 1, turns);
    dsp_on();
    host_run_vectors(1);
    const int64_t before = memory_live_bytes();
    set_attr(x, "interpolation", atoms("cubic"));
    const double* old_records = records_of(x);
    ASSERT_NE(old_records, nullptr);

    std::string error;
    ASSERT_TRUE(host_buffer_set("records_refresh", 1, second, &error)) << error;
    send(x, 0, "setall", atoms("records_refresh"));
    host_idle();
    const std::vector<double> out = record(x, 64);
    ASSERT_EQ(wavetable_current(x->table)->size, n_points) << "the refresh was taken";
    ASSERT_NE(records_of(x), nullptr) << "the refreshed points came with records";
    ASSERT_NE(records_of(x), old_records);
    const auto y = [&](int32_t i) {
        return static_cast<double>(second[static_cast<size_t>((i + n_points) % n_points)]);
    };
    std::vector<double> expected;
    for (int32_t n = 0; n < 64; ++n) {
        const int32_t j = n % n_points;
        expected.push_back(lagrange(y(j - 1), y(j), y(j + 1), y(j + 2), 0.25));
    }
    EXPECT_TRUE(same_samples(out, expected, 1e-12));

    // The records go with the points: back to what was held before cubic.
    free_objects();
    host_idle();
    EXPECT_EQ(table_peek(table_key_for(gensym("records_refresh"), 0, -1)), nullptr);
    EXPECT_LT(memory_live_bytes(), before);
}

// cubic asked for after a refresh was prepared and before a vector takes it,
// by the player whose binding brings the refresh or by another player of the
// table (whose points then come back with records): the refreshed points get
// records all the same.
void cubic_records_test::turn_on_while_a_refresh_waits(bool by_another) {
    make_buffer("records_wait", 1, eighths({1, -3, 5, 2, 0, 7, -6, 4}));
    oscillator* x = make_osc(atoms(440.0, "@buffer", "records_wait"));
    oscillator* y = by_another ? make_osc(atoms(220.0, "@buffer", "records_wait")) : x;
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    dsp_on();
    host_run_vectors(1);
    std::string error;
    const std::vector<float> refreshed = eighths({-2, 6, 1, 1, -7, 3, 0, 5, -1, 4, 2, -4});
    ASSERT_TRUE(host_buffer_set("records_wait", 1, refreshed, &error)) << error;
    send(x, 0, "setall", atoms("records_wait"));
    ASSERT_NE(x->prepared, nullptr) << "the refresh waits for the next vector";
    set_attr(y, "interpolation", atoms("cubic"));
    host_run_vectors(1);
    host_idle();
    ASSERT_EQ(wavetable_current(y->table)->size, 12) << "the refresh was taken";
    EXPECT_NE(records_of(y), nullptr);
}

TEST_F(cubic_records_test, TurnedOnWhileARefreshWaits) { turn_on_while_a_refresh_waits(false); }

TEST_F(cubic_records_test, AnotherPlayerTurnsItOnWhileARefreshWaits) {
    turn_on_while_a_refresh_waits(true);
}

}  // namespace

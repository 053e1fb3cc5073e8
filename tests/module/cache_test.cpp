// The table cache: the default cosine table, counted references, refill, the
// cache guard.
#include "tables/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "host/memory.h"
#include "records/symbols.h"
#include "tests/support/module_env.h"

namespace {

// One period, 2π, divided by 16384 points. The default table is compared exactly against cosines
// of multiples of this constant, so a change in its last digit can fail the comparison.
constexpr double cosine_step = 0.0003834951969714103;

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override { module_env_start(); }

    // A table of `samples` stored under key as a binding would store it.
    static wavetable* store(const char* key, const std::vector<float>& samples, int32_t count) {
        // The third argument is the number of points asked for and the last is the number of
        // samples supplied, so a caller can make the two differ.
        wavetable* t = wavetable_from_samples(samples.data(), count, 1,
                                              static_cast<int64_t>(samples.size()));
        EXPECT_NE(t, nullptr);
        // Storing takes no reference: the table enters the cache with count 0, and a test must
        // acquire and release it to have it freed.
        EXPECT_EQ(hashtab_store(table_cache, gensym(key), t), 0);
        return t;
    }
};

// Values climb in steps of 0.25 and restart every 17 samples, so first = 1 gives 1.0 to 5.0, all
// exact in float.
std::vector<float> numbered(size_t n, float first) {
    std::vector<float> v;
    for (size_t i = 0; i < n; ++i) v.push_back(first + static_cast<float>(i % 17) * 0.25f);
    return v;
}

TEST_F(CacheTest, DefaultTableHoldsOnePeriodOfCosine) {
    wavetable* d = table_peek(no_buffer_symbol());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size, 16384);
    EXPECT_EQ(d->mask, 16383);
    EXPECT_EQ(d->size_real, 16384.0);
    EXPECT_EQ(d->points[0], 1.0);
    // Points are interleaved pairs, value at 2 * i and slope at 2 * i + 1. Index 8192 is half a
    // period, where the cosine is -1.
    EXPECT_EQ(d->points[2 * 8192], -1.0);
    EXPECT_NEAR(d->points[2 * 4096], 6.1e-17, 1e-18);
    // The last slope leads back to point 0, so it is 1 minus the last cosine, about step² / 2 =
    // 7.35e-8.
    EXPECT_EQ(d->points[2 * 16383 + 1], 1.0 - std::cos(2 * std::numbers::pi * 16383 / 16384));
    EXPECT_NEAR(d->points[2 * 16383 + 1], 7.35e-8, 1e-10);
    EXPECT_EQ(d->points[2 * 16384], d->points[0]) << "guard value";
    EXPECT_EQ(d->points[2 * 16384 + 1], d->points[1]) << "guard slope";
    for (int32_t i = 0; i < 16384; ++i) {
        const double value = std::cos(static_cast<double>(i) * cosine_step);
        const double next = std::cos(static_cast<double>((i + 1) % 16384) * cosine_step);
        ASSERT_EQ(d->points[2 * i], value) << "point " << i;
        ASSERT_EQ(d->points[2 * i + 1], next - value) << "slope " << i;
        ASSERT_EQ(cosine_source[i], value) << "cosine " << i;
    }
}

TEST_F(CacheTest, SecondBuildDoesNothing) {
    wavetable* d = table_peek(no_buffer_symbol());
    const double* source = cosine_source;
    // Equal pointers alone would not reveal a second build that allocated memory and then dropped
    // it, so the live byte count is compared too.
    const int64_t live = memory_live_bytes();
    build_default_table();
    EXPECT_EQ(table_peek(no_buffer_symbol()), d);
    EXPECT_EQ(cosine_source, source);
    EXPECT_EQ(memory_live_bytes(), live);
}

TEST_F(CacheTest, DefaultTableStaysCachedAtEveryCount) {
    wavetable* d = table_peek(no_buffer_symbol());
    ASSERT_NE(d, nullptr);
    const int32_t held = d->refcount;
    EXPECT_EQ(table_acquire(no_buffer_symbol()), d);
    EXPECT_EQ(d->refcount, held + 1);
    // This also gives back the references counted before the test began: with held = 2 the count
    // goes 3, 2, 1, 0. Only then is the table seen at count 0.
    for (int32_t k = 0; k < held + 1; ++k) table_release(no_buffer_symbol());
    EXPECT_EQ(d->refcount, 0);
    EXPECT_EQ(table_peek(no_buffer_symbol()), d);
    EXPECT_EQ(d->points[0], 1.0) << "still readable";
    EXPECT_EQ(table_acquire(no_buffer_symbol()), d) << "still found";
    EXPECT_EQ(d->refcount, 1);
    table_release(no_buffer_symbol());
    // Puts the earlier count back, so that later releases by its holders still match.
    for (int32_t k = 0; k < held; ++k) table_acquire(no_buffer_symbol());
    EXPECT_EQ(d->refcount, held);
}

TEST_F(CacheTest, KeysWithoutATableChangeNothing) {
    // A key that is present but maps to null must behave like an absent one. It is stored before
    // the entries are counted, so the count below includes it.
    hashtab_store(table_cache, gensym("cache_test_empty_entry"), nullptr);
    wavetable* d = table_peek(no_buffer_symbol());
    const int32_t held = d->refcount;
    const int64_t entries = hashtab_getsize(table_cache);
    for (symbol* key : {static_cast<symbol*>(nullptr), gensym("cache_test_never_stored"),
                        gensym("cache_test_empty_entry")}) {
        const char* name = key ? key->s_name : "null key";
        EXPECT_EQ(table_acquire(key), nullptr) << name;
        table_release(key);
        EXPECT_EQ(table_peek(key), nullptr) << name;
        EXPECT_EQ(hashtab_getsize(table_cache), entries) << name;
    }
    EXPECT_EQ(d->refcount, held);
}

TEST_F(CacheTest, BufferTableLivesWhileReferenced) {
    // Taken before the table exists, so equality at the end means the last release returned what
    // storing it had allocated.
    const int64_t live = memory_live_bytes();
    wavetable* t = store("cache_test_life", numbered(64, 1.0f), 64);
    EXPECT_EQ(t->refcount, 0);
    symbol* key = gensym("cache_test_life");
    EXPECT_EQ(table_acquire(key), t);
    EXPECT_EQ(table_acquire(key), t) << "every holder gets the same record";
    EXPECT_EQ(t->refcount, 2);
    table_release(key);
    EXPECT_EQ(t->refcount, 1);
    EXPECT_EQ(table_peek(key), t);
    table_release(key);
    EXPECT_EQ(table_peek(key), nullptr) << "the last release frees it";
    EXPECT_EQ(memory_live_bytes(), live);
}

TEST_F(CacheTest, GuardExcludesEveryOtherTry) {
    cache_guard outer;
    ASSERT_TRUE(outer.held());
    EXPECT_FALSE(cache_guard(cache_guard::try_only).held()) << "it does not nest";
    EXPECT_NE(table_peek(no_buffer_symbol()), nullptr) << "the cache needs no guard";
    bool other_got_it = true;
    // The temporary guard ends with the statement, so even a wrongly successful try would not stay
    // held. The join makes the plain bool readable here without a race.
    std::thread([&] { other_got_it = cache_guard(cache_guard::try_only).held(); }).join();
    EXPECT_FALSE(other_got_it);
}

TEST_F(CacheTest, GuardIsFreeAgainWhenTheLastHolderEnds) {
    { cache_guard first; }
    bool other_got_it = false;
    std::thread([&] { other_got_it = cache_guard(cache_guard::try_only).held(); }).join();
    EXPECT_TRUE(other_got_it);
}

TEST_F(CacheTest, WaitingGuardEntersOnlyAfterRelease) {
    std::atomic<bool> holding{true};
    std::atomic<bool> started{false};
    bool entered_while_held = true;
    // Declared outside the block because the join must come after the guard is gone; joining while
    // it is held would wait forever.
    std::thread waiter;
    {
        cache_guard guard;
        waiter = std::thread([&] {
            started = true;
            cache_guard waiting;
            // Reads the flag while inside the guard, so true means this thread entered before the
            // holder was about to leave.
            entered_while_held = holding.load();
        });
        while (!started) std::this_thread::yield();
        // Gives the waiter many chances to enter too early. It may not have reached the guard yet,
        // and the test still passes then.
        for (int k = 0; k < 1000; ++k) std::this_thread::yield();
        // Must be cleared before the guard's destructor runs at the closing brace; otherwise a
        // waiter that entered correctly could still read true.
        holding = false;
    }
    waiter.join();
    EXPECT_FALSE(entered_while_held);
}

}  // namespace

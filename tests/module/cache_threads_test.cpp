// The cache guard under contention: a waiting thread and a trying thread
// change the same reference count and the cache itself at once; no change
// is lost, and the thread sanitizer build sees no race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tables/cache.h"
#include "tests/support/module_env.h"

namespace {

TEST(CacheThreadsTest, CountsSurviveAWaiterAndATrierAtOnce) {
    module_env_start();
    const std::vector<float> samples(64, 0.5f);
    symbol* key = gensym("cache_threads_shared");
    wavetable* t = wavetable_from_samples(samples.data(), 64, 1, 64);
    ASSERT_NE(t, nullptr);
    {
        cache_guard guard;
        ASSERT_EQ(hashtab_store(table_cache, key, t), 0);
    }
    ASSERT_EQ(table_acquire(key), t);  // the test's own reference keeps it alive

    constexpr int rounds = 20000;
    std::atomic<bool> go{false};
    std::atomic<int> tried_and_held{0};

    // Like the main thread: waits for the guard inside every operation.
    std::thread waiter([&] {
        while (!go) std::this_thread::yield();
        for (int k = 0; k < rounds; ++k) {
            table_acquire(key);
            table_release(key);
        }
    });
    // Like the audio thread: tries once, works under the held guard, else
    // moves on.
    std::thread trier([&] {
        while (!go) std::this_thread::yield();
        // A waiter descheduled while it holds the guard can make a run of
        // tries fail; go on trying (yielding) until some have held it.
        for (int k = 0; k < rounds || tried_and_held.load() < 100; ++k) {
            cache_guard guard(cache_guard::try_only);
            if (!guard.held()) {
                std::this_thread::yield();
                continue;
            }
            table_acquire(key);
            table_acquire(key);
            table_release(key);
            table_release(key);
            ++tried_and_held;
        }
    });
    // Changes the cache itself: builds, stores and frees other tables.
    std::thread builder([&] {
        while (!go) std::this_thread::yield();
        symbol* other = gensym("cache_threads_other");
        for (int k = 0; k < rounds / 20; ++k) {
            wavetable* o = wavetable_from_samples(samples.data(), 16, 1, 64);
            {
                cache_guard guard;
                hashtab_store(table_cache, other, o);
            }
            table_acquire(other);
            table_release(other);
        }
    });
    go = true;
    waiter.join();
    trier.join();
    builder.join();

    EXPECT_GT(tried_and_held.load(), 0);
    EXPECT_EQ(t->refcount, 1) << "a change to the count was lost";
    EXPECT_EQ(table_peek(gensym("cache_threads_other")), nullptr);
    table_release(key);
    EXPECT_EQ(table_peek(key), nullptr);
}

}  // namespace

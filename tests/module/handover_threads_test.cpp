// The hand-over between the threads under contention: a trying thread (like
// the audio thread) and a waiting one (like the main thread) change the same
// plain fields under the cache guard, and records handed back on the retire
// list while the other thread empties it are each given back exactly once.
// The thread sanitizer build sees no race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tables/cache.h"
#include "tables/handover.h"
#include "tests/support/module_env.h"

namespace {

TEST(handover_threads, guard_excludes_and_every_retired_record_comes_back_once) {
    module_env_start();
    const std::vector<float> samples(64, 0.5f);
    symbol* key = gensym("handover_threads_shared");
    wavetable* t = wavetable_from_samples(samples.data(), 64, 1, 64);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(hashtab_store(table_cache, key, t), 0);
    ASSERT_EQ(table_acquire(key), t);  // the test's own reference keeps it alive
    const int64_t live = memory_live_bytes();

    // Made on this thread, as the main thread prepares them: each holds a
    // reference and a points array.
    constexpr int records = 5000;
    std::vector<table_binding*> made;
    for (int k = 0; k < records; ++k) {
        table_binding* b = binding_new();
        ASSERT_NE(b, nullptr);
        b->key = key;
        b->table = table_acquire(key);
        b->points = wavetable_points_from_samples(4, samples.data(), 1, 64);
        made.push_back(b);
    }

    int64_t under_guard = 0;  // plain: only the guard keeps the threads apart
    std::atomic<bool> done{false};
    int tried_and_held = 0;
    std::thread audio([&] {
        for (table_binding* b : made) {
            for (;;) {
                cache_guard guard(cache_guard::try_only);
                if (guard.held()) {
                    ++under_guard;
                    ++tried_and_held;
                    binding_retire(b);
                    break;
                }
                std::this_thread::yield();
            }
        }
        done = true;
    });
    int64_t waited = 0;
    while (!done) {
        {
            cache_guard guard;
            ++under_guard;
        }
        ++waited;
        binding_collect();
    }
    audio.join();
    binding_collect();

    EXPECT_EQ(tried_and_held, records);
    EXPECT_EQ(under_guard, records + waited) << "a change under the guard was lost";
    EXPECT_EQ(t->refcount, 1) << "a reference was released twice or never";
    EXPECT_EQ(memory_live_bytes(), live) << "records or points leaked";
    table_release(key);
    EXPECT_EQ(table_peek(key), nullptr);
}

}  // namespace

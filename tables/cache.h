// The shared table cache: one table per key, counted references, the default
// cosine table, and the quit task.
//
// Every operation here runs under the cache guard, which it takes itself; the
// guard nests on one thread, so a binding that holds it may call them.
// After free_all_tables the cache is gone and every operation is a no-op.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "tables/wavetable.h"

extern hashtab* table_cache;   // key symbol -> wavetable*, owned by the module
extern double* cosine_source;  // 16384 cosines, built once per process

constexpr int32_t cosine_table_size = 16384;

// Builds cosine_source and stores default_table under no_buffer_symbol();
// does nothing when cosine_source is already set.
void build_default_table();

// The table cached under key with its refcount raised, or null.
wavetable* table_acquire(symbol* key);
// Drops one reference; frees the table at 0 unless key is no_buffer_symbol().
void table_release(symbol* key);
// Refills the table cached under key (wavetable_fill_from_samples).
void wavetable_refill(symbol* key, const float* first, int32_t stride, int64_t available);
// Quit task: frees every table, then the cache.
void free_all_tables(void* argument);

// The table cached under key, or null; the reference count is not touched.
wavetable* table_peek(symbol* key);

// Holding the cache guard. `wait` spins until it is free (main thread);
// `try_only` never waits (audio thread): check held().
class cache_guard {
public:
    enum mode { wait, try_only };
    explicit cache_guard(mode m = wait);
    ~cache_guard();
    cache_guard(const cache_guard&) = delete;
    cache_guard& operator=(const cache_guard&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Tables layer: the shared table cache: one table per key, counted references,
// the default cosine table, the quit task, and the guard between the parameter
// setters and the audio thread's binding.
//
// The cache and every `refcount` belong to the main thread: the audio thread
// never looks a key up, counts or frees (tables/handover.h hands it prepared
// bindings and takes back what it gives up). After free_all_tables the cache
// is gone and every operation here is a no-op.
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
// Quit task: gives back what the audio thread handed over, then frees every
// table, then the cache.
void free_all_tables(void* argument);

// The table cached under key, or null; the reference count is not touched.
wavetable* table_peek(symbol* key);

// Holding the cache guard, which keeps the parameter setters (main thread)
// and the audio threads' bindings of prepared tables apart. It does not nest.
// `wait` (main thread) holds it alone and spins until it is free: an audio
// thread holds it for one bounded binding at most. `try_only` (audio threads)
// never waits and shares it with other audio threads: check held().
class cache_guard {
public:
    enum mode { wait, try_only };
    explicit cache_guard(mode m = wait);
    ~cache_guard();
    cache_guard(const cache_guard&) = delete;
    cache_guard& operator=(const cache_guard&) = delete;
    bool held() const { return held_; }

private:
    mode mode_;
    bool held_;
};

// The longest a `wait` guard has waited since the last reset, in nanoseconds.
int64_t cache_guard_longest_wait_ns();
void cache_guard_reset_longest_wait();

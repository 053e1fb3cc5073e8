// The shared table cache, its reference counts, the default cosine table and
// the quit task.
//
// The cache guard is one module-wide flag. The main thread spins for it (a
// binding on the audio thread holds it for one pass over a table at most); the
// audio thread only tries it and binds later when it is busy. A thread that
// holds it may take it again (the depth is per thread), so a binding calls the
// operations below, which each take it themselves.
#include "tables/cache.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "object/module.h"

hashtab* table_cache = nullptr;
double* cosine_source = nullptr;

namespace {

std::atomic<bool> guard_taken{false};
thread_local int32_t guard_depth = 0;

// 2 * pi / 16384, as the double the cosines are computed with.
constexpr double cosine_step = 0.0003834951969714103;

// The table under key, or null (no cache, no key, or an entry holding null).
// Caller holds the guard.
wavetable* lookup(symbol* key) {
    if (table_cache == nullptr || key == nullptr) return nullptr;
    void* value = nullptr;
    hashtab_lookup(table_cache, key, &value);
    return static_cast<wavetable*>(value);
}

}  // namespace

cache_guard::cache_guard(mode m) : held_(false) {
    if (guard_depth > 0) {
        ++guard_depth;
        held_ = true;
        return;
    }
    if (m == try_only) {
        held_ = !guard_taken.exchange(true, std::memory_order_acquire);
    } else {
        while (guard_taken.exchange(true, std::memory_order_acquire)) {
            while (guard_taken.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
        held_ = true;
    }
    if (held_) guard_depth = 1;
}

cache_guard::~cache_guard() {
    if (!held_) return;
    if (--guard_depth == 0) guard_taken.store(false, std::memory_order_release);
}

void build_default_table() {
    cache_guard guard;
    if (cosine_source != nullptr) return;
    auto* source = static_cast<double*>(
        sysmem_newptr(int64_t{cosine_table_size} * int64_t{sizeof(double)}));
    if (source == nullptr) return;
    for (int32_t i = 0; i < cosine_table_size; i += 2) {
        source[i] = std::cos(static_cast<double>(i) * cosine_step);
        source[i + 1] = std::cos(static_cast<double>(i + 1) * cosine_step);
    }
    cosine_source = source;
    wavetable* t = wavetable_from_doubles(cosine_source, cosine_table_size);
    if (t == nullptr) return;
    if (table_cache == nullptr || hashtab_store(table_cache, no_buffer_symbol(), t) != 0) {
        wavetable_free(t);
    }
}

wavetable* table_acquire(symbol* key) {
    cache_guard guard;
    wavetable* t = lookup(key);
    if (t != nullptr) ++t->refcount;
    return t;
}

void table_release(symbol* key) {
    cache_guard guard;
    wavetable* t = lookup(key);
    if (t == nullptr) return;
    --t->refcount;
    if (t->refcount == 0 && key != no_buffer_symbol()) {
        hashtab_chuckkey(table_cache, key);
        wavetable_free(t);
    }
}

void wavetable_refill(symbol* key, const float* first, int32_t stride, int64_t available) {
    cache_guard guard;
    wavetable_fill_from_samples(lookup(key), first, stride, available);
}

void free_all_tables(void*) {
    cache_guard guard;
    if (table_cache == nullptr) return;
    int32_t count = 0;
    symbol** keys = nullptr;
    if (hashtab_getkeys(table_cache, &count, &keys) == 0 && keys != nullptr) {
        for (int32_t k = 0; k < count; ++k) wavetable_free(lookup(keys[k]));
    }
    sysmem_freeptr(keys);
    hashtab_chuck(table_cache);
    table_cache = nullptr;
}

wavetable* table_peek(symbol* key) {
    cache_guard guard;
    return lookup(key);
}

// Tables layer: the shared table cache, its reference counts, the default
// cosine table, the quit task and the cache guard.
//
// The cache guard is one module-wide word: the main thread's bit and a count
// of the audio threads inside. Audio threads (several may run routines at
// once) share it: each only tries it, once per binding, and binds at a later
// call when the main thread holds it, never because another audio thread is
// binding, so a binding lands in the same vector whatever the threads. The
// main thread spins (yielding) until no audio thread is inside, at most as
// long as one binding takes: pointer exchanges and a few multiplications,
// whatever the table size.
#include "tables/cache.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "records/symbols.h"
#include "tables/bandlimit.h"
#include "tables/handover.h"

hashtab* table_cache = nullptr;
double* cosine_source = nullptr;

namespace {

constexpr uint32_t main_holds = uint32_t{1} << 31;
std::atomic<uint32_t> guard_word{0};  // main_holds | audio threads inside

bool try_exclusive() {
    uint32_t free_word = 0;
    return guard_word.compare_exchange_strong(free_word, main_holds, std::memory_order_acquire,
                                              std::memory_order_relaxed);
}

bool try_shared() {
    uint32_t w = guard_word.load(std::memory_order_relaxed);
    while ((w & main_holds) == 0) {
        if (guard_word.compare_exchange_weak(w, w + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}
std::atomic<int64_t> longest_wait_ns{0};

// 2 * pi / 16384, as the double the cosines are computed with.
constexpr double cosine_step = 0.0003834951969714103;

// The table under key, or null (no cache, no key, or an entry holding null).
wavetable* lookup(symbol* key) {
    if (table_cache == nullptr || key == nullptr) return nullptr;
    void* value = nullptr;
    hashtab_lookup(table_cache, key, &value);
    return static_cast<wavetable*>(value);
}

void note_wait(std::chrono::steady_clock::duration waited) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
    int64_t longest = longest_wait_ns.load(std::memory_order_relaxed);
    while (ns > longest &&
           !longest_wait_ns.compare_exchange_weak(longest, ns, std::memory_order_relaxed)) {
    }
}

// A table no one holds, with a refresh still waiting on it.
void free_table(wavetable* t) {
    if (t != nullptr) binding_dispose(t->refresh);
    wavetable_free(t);
}

}  // namespace

cache_guard::cache_guard(mode m) : mode_(m), held_(true) {
    if (m == try_only) {
        held_ = try_shared();
        return;
    }
    if (try_exclusive()) return;
    const auto start = std::chrono::steady_clock::now();
    do {
        while (guard_word.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
    } while (!try_exclusive());
    note_wait(std::chrono::steady_clock::now() - start);
}

cache_guard::~cache_guard() {
    if (!held_) return;
    if (mode_ == try_only) {
        guard_word.fetch_sub(1, std::memory_order_release);
    } else {
        guard_word.store(0, std::memory_order_release);
    }
}

int64_t cache_guard_longest_wait_ns() { return longest_wait_ns.load(std::memory_order_relaxed); }

void cache_guard_reset_longest_wait() { longest_wait_ns.store(0, std::memory_order_relaxed); }

void build_default_table() {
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
    wavetable* t = lookup(key);
    if (t != nullptr) ++t->refcount;
    return t;
}

void table_release(symbol* key) {
    wavetable* t = lookup(key);
    if (t == nullptr) return;
    --t->refcount;
    if (t->refcount == 0 && key != no_buffer_symbol()) {
        hashtab_chuckkey(table_cache, key);
        free_table(t);
    }
}

void free_all_tables(void*) {
    binding_collect();
    if (table_cache == nullptr) return;
    int32_t count = 0;
    symbol** keys = nullptr;
    if (hashtab_getkeys(table_cache, &count, &keys) == 0 && keys != nullptr) {
        for (int32_t k = 0; k < count; ++k) free_table(lookup(keys[k]));
    }
    sysmem_freeptr(keys);
    hashtab_chuck(table_cache);
    table_cache = nullptr;
}

wavetable* table_peek(symbol* key) { return lookup(key); }

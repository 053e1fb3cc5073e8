// Tables layer: the retire list and the binding records' lifetime.
//
// Producers (any audio thread; several may push at once) push records; the
// consumer (the main thread) takes the whole list at once with an exchange,
// so a node is never popped alone and no ABA case arises. A push retries its
// compare-exchange when another push or the main thread moved the head
// meanwhile.
#include "tables/handover.h"

#include <atomic>
#include <cstring>

#include "tables/bandlimit.h"
#include "tables/cache.h"
#include "tables/cubic.h"

namespace {

std::atomic<table_binding*> retired{nullptr};

}  // namespace

table_binding* binding_new() {
    auto* b = static_cast<table_binding*>(sysmem_newptr(sizeof(table_binding)));
    if (b != nullptr) std::memset(static_cast<void*>(b), 0, sizeof(table_binding));
    return b;
}

void binding_release_contents(table_binding* b) {
    // By key, never through `table`: after the quit task that table is gone.
    table_release(b->key);
    wavetable_points_free(b->points);
    b->key = nullptr;
    b->table = nullptr;
    b->points = nullptr;
}

void binding_dispose(table_binding* b) {
    if (b == nullptr) return;
    binding_release_contents(b);
    std::memset(static_cast<void*>(b), 0, sizeof(table_binding));
    sysmem_freeptr(b);
}

void binding_retire(table_binding* b) {
    b->next = retired.load(std::memory_order_relaxed);
    while (!retired.compare_exchange_weak(b->next, b, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
}

namespace {

// Points a refresh replaced, handed back with their copies or 4-point
// records: the points now current were read before a mode was asked for and
// may have none, so they get theirs (as a refresh of points that had them
// does). The table is found by key: it may have gone meanwhile.
void pass_extras_on(const table_binding* b) {
    if (b->points == nullptr || b->key == nullptr) return;
    wavetable* t = table_peek(b->key);
    if (t == nullptr) return;
    if (table_points_copies(b->points) != nullptr) wavetable_add_copies(t);
    if (table_points_cubic(b->points) != nullptr) wavetable_add_cubic(t);
}

}  // namespace

void binding_collect() {
    table_binding* b = retired.exchange(nullptr, std::memory_order_acquire);
    while (b != nullptr) {
        table_binding* next = b->next;
        pass_extras_on(b);
        binding_dispose(b);
        b = next;
    }
}

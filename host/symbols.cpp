// Interned symbols: a fixed array of lock-free bucket lists.
//
// A new symbol is pushed at the head of its bucket with a compare-exchange;
// a push that loses the race scans the bucket again, so a text is interned
// once even when several threads ask for it together. Nodes are never freed,
// which is what makes the lock-free reads safe.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/internal.h"

namespace {

struct symbol_node {
    symbol sym;
    symbol_node* next;
};

constexpr uint32_t bucket_count = 65536;
std::atomic<symbol_node*> buckets[bucket_count];

uint32_t bucket_of(const char* text) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        hash = (hash ^ *p) * 16777619u;
    }
    return (hash ^ (hash >> 16)) & (bucket_count - 1);
}

symbol_node* find(symbol_node* node, symbol_node* stop, const char* text) {
    for (; node && node != stop; node = node->next) {
        if (std::strcmp(node->sym.s_name, text) == 0) return node;
    }
    return nullptr;
}

symbol_node* make_node(const char* text) {
    size_t length = std::strlen(text);
    // One block: the node, then its text.
    void* block = std::malloc(sizeof(symbol_node) + length + 1);
    if (!block) {
        std::fputs("host: out of memory interning a symbol\n", stderr);
        std::abort();
    }
    auto* node = static_cast<symbol_node*>(block);
    char* name = static_cast<char*>(block) + sizeof(symbol_node);
    std::memcpy(name, text, length + 1);
    node->sym.s_name = name;
    node->sym.s_thing = nullptr;
    node->next = nullptr;
    return node;
}

}  // namespace

symbol* gensym(const char* text) {
    if (!text) text = "";
    std::atomic<symbol_node*>& bucket = buckets[bucket_of(text)];
    symbol_node* head = bucket.load(std::memory_order_acquire);
    symbol_node* scanned_to = nullptr;  // nodes from here on were scanned already
    symbol_node* fresh = nullptr;
    for (;;) {
        if (symbol_node* found = find(head, scanned_to, text)) {
            std::free(fresh);  // never published
            return &found->sym;
        }
        if (!fresh) fresh = make_node(text);
        fresh->next = head;
        if (bucket.compare_exchange_weak(head, fresh, std::memory_order_release,
                                         std::memory_order_acquire)) {
            return &fresh->sym;
        }
        // head now holds the new first node; only nodes above the old head are new.
        scanned_to = fresh->next;
    }
}

symbol* gensym_tr(const char* text) { return gensym(text); }

object* symbol_getthing(const symbol* name) {
    if (!name) return nullptr;
    // Sequentially consistent: destroying a buffer relies on it (audio_thread.cpp).
    return std::atomic_ref<object*>(const_cast<symbol*>(name)->s_thing).load();
}

void symbol_bind(symbol* name, object* thing) {
    std::atomic_ref<object*>(name->s_thing).store(thing);
}

common_symbols* common_symbols_gettable() {
    static common_symbols table{gensym(""),        gensym("patch"),  gensym("long"),
                                gensym("float64"), gensym("symbol"), gensym("atom")};
    return &table;
}

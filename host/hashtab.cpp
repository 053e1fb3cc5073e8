// Symbol-keyed hash table: chained slots plus a list in insertion order, so
// that hashtab_getkeys answers in a stable order. Its own memory comes from
// the system allocator directly, so the sysmem counters show only what modules
// ask for (and the key arrays of hashtab_getkeys, which callers give back).
#include <cstdlib>
#include <limits>

#include "host/internal.h"

namespace {

// Keeps symbol-to-pointer pairs in records that each sit on two lists at once: a singly linked
// slot chain for finding a key, and a doubly linked list for age. Storing and removing must update
// both lists together, while growing, listing keys and freeing the table walk only the age list.
// Keys match by pointer, not by text. Values are opaque: removing an entry or the table frees the
// records but not what the values point to. Nothing here locks.
struct entry {
    symbol* key;
    void* value;
    entry* next;   // in the slot
    entry* older;  // in insertion order
    entry* newer;
};

constexpr int64_t default_slots = 64;
constexpr int64_t largest_slots = int64_t{1} << 24;

}  // namespace

struct hashtab {
    entry** slots;
    int64_t slot_count;  // a power of two
    int64_t size;
    entry* oldest;
    entry* newest;
};

namespace {

// The mask replaces a modulo, which works only because slot_count is a power of two: with 64 slots
// it keeps the low 6 bits of the shifted product.
size_t slot_of(symbol* key, int64_t slot_count) {
    auto bits = reinterpret_cast<uintptr_t>(key);
    bits ^= bits >> 17;
    bits *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>((bits >> 32) & static_cast<uintptr_t>(slot_count - 1));
}

entry* find(hashtab* table, symbol* key) {
    for (entry* e = table->slots[slot_of(key, table->slot_count)]; e; e = e->next) {
        if (e->key == key) return e;
    }
    return nullptr;
}

// Doubles the slots; a table that cannot grow keeps working, only slower.
void grow(hashtab* table) {
    if (table->slot_count >= largest_slots) return;
    int64_t count = table->slot_count * 2;
    auto* slots = static_cast<entry**>(std::calloc(static_cast<size_t>(count), sizeof(entry*)));
    if (!slots) return;
    // Relinking overwrites each next pointer, so the old chains are lost on the way; the walk
    // survives because it follows newer, which stays untouched.
    for (entry* e = table->oldest; e; e = e->newer) {
        size_t s = slot_of(e->key, count);
        e->next = slots[s];
        slots[s] = e;
    }
    std::free(table->slots);
    table->slots = slots;
    table->slot_count = count;
}

}  // namespace

hashtab* hashtab_new(int64_t slot_count) {
    int64_t count = default_slots;
    if (slot_count > 0) {
        // Rounds up to a power of two, so 100 gives 128; zero or a negative request keeps the
        // default.
        count = 1;
        while (count < slot_count && count < largest_slots) count *= 2;
    }
    auto* table = static_cast<hashtab*>(std::calloc(1, sizeof(hashtab)));
    if (!table) return nullptr;
    table->slots = static_cast<entry**>(std::calloc(static_cast<size_t>(count), sizeof(entry*)));
    if (!table->slots) {
        std::free(table);
        return nullptr;
    }
    table->slot_count = count;
    return table;
}

int64_t hashtab_store(hashtab* table, symbol* key, void* value) {
    if (!table || !key) return HASHTAB_ERROR;
    if (entry* e = find(table, key)) {
        // A replaced value keeps its key's place in the insertion order.
        e->value = value;
        return HASHTAB_OK;
    }
    auto* e = static_cast<entry*>(std::malloc(sizeof(entry)));
    if (!e) return HASHTAB_ERROR;
    size_t s = slot_of(key, table->slot_count);
    *e = entry{key, value, table->slots[s], table->newest, nullptr};
    table->slots[s] = e;
    if (table->newest) table->newest->newer = e;
    else table->oldest = e;
    table->newest = e;
    ++table->size;
    // Passes at more than two entries per slot on average: 64 slots double to 128 when the 129th
    // key arrives.
    if (table->size > table->slot_count * 2) grow(table);
    return HASHTAB_OK;
}

int64_t hashtab_lookup(hashtab* table, symbol* key, void** value) {
    if (!table || !key || !value) return HASHTAB_ERROR;
    entry* e = find(table, key);
    // The result code tells an absent key from a stored null; *value is left untouched here.
    if (!e) return HASHTAB_ABSENT;
    *value = e->value;
    return HASHTAB_OK;
}

int64_t hashtab_chuckkey(hashtab* table, symbol* key) {
    if (!table || !key) return HASHTAB_ERROR;
    // link addresses the pointer that leads to the entry, so unlinking the head of a chain needs
    // no special case.
    entry** link = &table->slots[slot_of(key, table->slot_count)];
    while (*link && (*link)->key != key) link = &(*link)->next;
    entry* e = *link;
    if (!e) return HASHTAB_ABSENT;
    *link = e->next;
    if (e->older) e->older->newer = e->newer;
    else table->oldest = e->newer;
    if (e->newer) e->newer->older = e->older;
    else table->newest = e->older;
    --table->size;
    std::free(e);
    return HASHTAB_OK;
}

void hashtab_chuck(hashtab* table) {
    if (!table) return;
    for (entry* e = table->oldest; e;) {
        entry* newer = e->newer;
        std::free(e);
        e = newer;
    }
    std::free(table->slots);
    std::free(table);
}

int64_t hashtab_getkeys(hashtab* table, int32_t* count, symbol*** keys) {
    if (!table || !count || !keys) return HASHTAB_ERROR;
    *count = 0;
    *keys = nullptr;
    // An empty table is a success with a null array and a count of 0.
    if (table->size == 0) return HASHTAB_OK;
    if (table->size > std::numeric_limits<int32_t>::max()) return HASHTAB_ERROR;
    auto* out = static_cast<symbol**>(
        sysmem_newptr(table->size * static_cast<int64_t>(sizeof(symbol*))));
    if (!out) return HASHTAB_ERROR;
    int32_t n = 0;
    for (entry* e = table->oldest; e; e = e->newer) out[n++] = e->key;
    *count = n;
    *keys = out;
    return HASHTAB_OK;
}

int64_t hashtab_getsize(hashtab* table) { return table ? table->size : 0; }

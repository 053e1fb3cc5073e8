// Symbol-keyed hash table.
//
// Not synchronised: a table shared between threads needs its owner's own guard.
#pragma once

#include <cstdint>

#include "host/symbols.h"

extern "C" {

struct hashtab;

enum hashtab_result : int64_t { HASHTAB_OK = 0, HASHTAB_ABSENT = 1, HASHTAB_ERROR = -1 };

// slot_count is a sizing hint; 0 picks a default.
hashtab* hashtab_new(int64_t slot_count);
// Stores or replaces the value under key. 0 on success; a null table or key fails.
int64_t hashtab_store(hashtab* table, symbol* key, void* value);
// 0 and *value set when found; otherwise *value is left untouched.
int64_t hashtab_lookup(hashtab* table, symbol* key, void** value);
// Removes the entry without freeing its value. 0 when it was there.
int64_t hashtab_chuckkey(hashtab* table, symbol* key);
// Frees the table itself, never the values it holds.
void hashtab_chuck(hashtab* table);
// *keys: an array of *count keys from sysmem_newptr (null when empty), which
// the caller gives back with sysmem_freeptr. 0 on success.
int64_t hashtab_getkeys(hashtab* table, int32_t* count, symbol*** keys);
int64_t hashtab_getsize(hashtab* table);

}  // extern "C"

// The host's allocator, with counters that tests and benchmarks read.
#pragma once

#include <cstddef>
#include <cstdint>

// The cap that is none: every request goes to the system allocator.
inline constexpr int64_t memory_no_cap = INT64_MAX;

extern "C" {

// Memory from the system allocator, or null when the request cannot be met,
// is not positive, or is above the host's cap (memory_set_cap).
void* sysmem_newptr(int64_t bytes);
// Null is ignored.
void sysmem_freeptr(void* memory);

// snprintf that always terminates the text when capacity > 0.
// Returns what snprintf returns: the length the full text would have.
int snprintf_zero(char* text, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

enum thread_kind : int32_t { THREAD_MAIN = 0, THREAD_AUDIO = 1, THREAD_OTHER = 2 };

struct memory_counters {
    uint64_t new_calls;     // successful sysmem_newptr calls
    uint64_t new_bytes;     // bytes they returned
    uint64_t free_calls;    // sysmem_freeptr calls with a non-null pointer
    uint64_t free_bytes;
    uint64_t failed_calls;  // sysmem_newptr calls that returned null
};

// Counters of allocations made on threads of that kind since the host started.
memory_counters memory_get_counters(thread_kind kind);
// Bytes handed out and not yet given back, all threads.
int64_t memory_live_bytes();
// Largest single request sysmem_newptr meets, for embeddings and tests that
// want one; memory_no_cap (the default) leaves every request to the system.
void memory_set_cap(int64_t bytes);

// sysmem_newptr calls since the host started, met or not, all threads.
uint64_t memory_new_calls_made();
// Makes call number `call` of that count fail as memory that ran out would;
// 0 fails none. For tests that fail each allocation of a scenario in turn.
void memory_fail_call(uint64_t call);

// Kind of the calling thread.
thread_kind host_thread_kind();

}  // extern "C"

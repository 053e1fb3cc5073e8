// The host's allocator: the system allocator behind a size header, with
// counters per kind of calling thread. Any thread; no locks.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/internal.h"

namespace {

// Allocates blocks with their size stored in front, so that a free can subtract exactly what the
// allocation added. Each thread carries a kind, THREAD_OTHER until set_thread_kind changes it,
// which picks the counters its calls go to. A block is counted as new under the allocating
// thread's kind and as freed under the freeing thread's, so one kind's figures need not balance;
// live_bytes spans them all. A cap and a chosen call number can make allocations fail on purpose.
thread_local thread_kind current_kind = THREAD_OTHER;

struct counter_set {
    std::atomic<uint64_t> new_calls{0};
    std::atomic<uint64_t> new_bytes{0};
    std::atomic<uint64_t> free_calls{0};
    std::atomic<uint64_t> free_bytes{0};
    std::atomic<uint64_t> failed_calls{0};
};

counter_set counters[3];
std::atomic<int64_t> live_bytes{0};
// Limits the size of a single request, not the total of live bytes.
std::atomic<int64_t> cap{memory_no_cap};
std::atomic<uint64_t> calls_made{0};
std::atomic<uint64_t> call_to_fail{0};

// The header keeps the request's size and the block's alignment.
constexpr size_t header_size = alignof(std::max_align_t);
// The header is a full maximum alignment wide, so the address after it stays aligned for any
// standard type: with 16, a block at 0x1000 yields 0x1010.
static_assert(header_size >= sizeof(int64_t));

counter_set& counters_here() { return counters[current_kind]; }

}  // namespace

void* sysmem_newptr(int64_t bytes) {
    counter_set& c = counters_here();
    constexpr int64_t largest = std::numeric_limits<int64_t>::max() - int64_t{header_size};
    // Numbered from 1 before any check, so refused requests use up a number too and a call_to_fail
    // of 0 matches none.
    const uint64_t call = calls_made.fetch_add(1, std::memory_order_relaxed) + 1;
    if (bytes <= 0 || bytes > cap.load(std::memory_order_relaxed) || bytes > largest ||
        call == call_to_fail.load(std::memory_order_relaxed)) {
        c.failed_calls.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    void* block = std::malloc(static_cast<size_t>(bytes) + header_size);
    if (!block) {
        c.failed_calls.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    c.new_calls.fetch_add(1, std::memory_order_relaxed);
    c.new_bytes.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
    live_bytes.fetch_add(bytes, std::memory_order_relaxed);
    return static_cast<char*>(block) + header_size;
}

void sysmem_freeptr(void* memory) {
    if (!memory) return;
    // Valid only for pointers from sysmem_newptr, since the size is read from the header in front.
    char* block = static_cast<char*>(memory) - header_size;
    int64_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    counter_set& c = counters_here();
    c.free_calls.fetch_add(1, std::memory_order_relaxed);
    c.free_bytes.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
    live_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    std::free(block);
}

// Returns the untruncated length: "hello" with capacity 4 stores "hel" and returns 5. A null text
// only measures.
int snprintf_zero(char* text, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!text) capacity = 0;
    int length = std::vsnprintf(capacity > 0 ? text : nullptr, capacity, format, args);
    va_end(args);
    // vsnprintf terminates what it writes, but leaves the text unspecified on an error.
    if (capacity > 0 && length < 0) text[0] = '\0';
    return length;
}

memory_counters memory_get_counters(thread_kind kind) {
    memory_counters out{};
    if (kind < THREAD_MAIN || kind > THREAD_OTHER) return out;
    const counter_set& c = counters[kind];
    out.new_calls = c.new_calls.load(std::memory_order_relaxed);
    out.new_bytes = c.new_bytes.load(std::memory_order_relaxed);
    out.free_calls = c.free_calls.load(std::memory_order_relaxed);
    out.free_bytes = c.free_bytes.load(std::memory_order_relaxed);
    out.failed_calls = c.failed_calls.load(std::memory_order_relaxed);
    return out;
}

int64_t memory_live_bytes() { return live_bytes.load(std::memory_order_relaxed); }

uint64_t memory_new_calls_made() { return calls_made.load(std::memory_order_relaxed); }

// Counts from program start, so memory_new_calls_made() + 1 picks the next call, and later ones
// succeed again.
void memory_fail_call(uint64_t call) { call_to_fail.store(call, std::memory_order_relaxed); }

// A negative cap becomes 0, which refuses every request.
void memory_set_cap(int64_t bytes) { cap.store(bytes < 0 ? 0 : bytes, std::memory_order_relaxed); }

thread_kind host_thread_kind() { return current_kind; }

void set_thread_kind(thread_kind kind) { current_kind = kind; }

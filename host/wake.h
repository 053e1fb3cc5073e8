// Sleeping until a counter moves on, and waking its sleepers. On Linux the
// standard atomic wait (a futex, no lock); elsewhere a mutex and condition
// variable around the sleep, as the standard library's own fallback there
// has lost wake-ups.
#pragma once

#include <atomic>
#include <cstdint>

// Returns once counter no longer holds old (it may return early).
void wake_wait(std::atomic<uint32_t>& counter, uint32_t old);
// Wakes every thread sleeping in wake_wait on counter, after the caller
// changed it.
void wake_all(std::atomic<uint32_t>& counter);

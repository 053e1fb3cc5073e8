#include "host/wake.h"

#if !defined(__linux__)
#include <condition_variable>
#include <mutex>
#endif

#if defined(__linux__)

void wake_wait(std::atomic<uint32_t>& counter, uint32_t old) {
    counter.wait(old, std::memory_order_acquire);
}

void wake_all(std::atomic<uint32_t>& counter) { counter.notify_all(); }

#else

namespace {

// One for every counter: sleeps are rare and short-lived.
std::mutex& sleep_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::condition_variable& sleepers() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

}  // namespace

void wake_wait(std::atomic<uint32_t>& counter, uint32_t old) {
    std::unique_lock<std::mutex> lock(sleep_mutex());
    sleepers().wait(lock, [&] { return counter.load(std::memory_order_acquire) != old; });
}

void wake_all(std::atomic<uint32_t>&) {
    // Taken and let go first, so that a sleeper that saw the old value is
    // already waiting when the notice comes.
    { std::lock_guard<std::mutex> lock(sleep_mutex()); }
    sleepers().notify_all();
}

#endif

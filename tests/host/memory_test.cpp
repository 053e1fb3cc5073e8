// The host's allocator: results, the cap and the counters.
#include <cstdint>
#include <cstring>
#include <thread>

#include "host/host.h"
#include "tests/host/probe.h"

namespace {

// Blocks are taken with sysmem_newptr and returned with sysmem_freeptr, and the effect is read
// from two places: counters kept for each kind of thread, and one total of live bytes. The
// counters only grow, so tests note them first and compare differences. The cap and the call
// chosen to fail are settings of the host as a whole, made through the options or by a call, and
// they decide which requests return null.
class memory_test : public host_fixture {};

TEST_F(memory_test, counts_calls_and_bytes_on_the_calling_threads_kind) {
    ASSERT_EQ(host_thread_kind(), THREAD_MAIN);
    const memory_counters before = memory_get_counters(THREAD_MAIN);
    const memory_counters audio_before = memory_get_counters(THREAD_AUDIO);
    const int64_t live = memory_live_bytes();
    void* a = sysmem_newptr(100);
    void* b = sysmem_newptr(28);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The block must suit any standard type, since callers cast it to whatever they need.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    std::memset(a, 0xab, 100);
    // 100 and 28 make 128: the sizes asked for are counted, without any overhead of the allocator.
    EXPECT_EQ(memory_live_bytes(), live + 128);
    sysmem_freeptr(a);
    sysmem_freeptr(nullptr);
    const memory_counters after = memory_get_counters(THREAD_MAIN);
    EXPECT_EQ(after.new_calls - before.new_calls, 2u);
    EXPECT_EQ(after.new_bytes - before.new_bytes, 128u);
    EXPECT_EQ(after.free_calls - before.free_calls, 1u) << "a null pointer is not a call";
    EXPECT_EQ(after.free_bytes - before.free_bytes, 100u) << "frees are counted in bytes too";
    EXPECT_EQ(memory_live_bytes(), live + 28);
    sysmem_freeptr(b);
    EXPECT_EQ(memory_live_bytes(), live);
    // The calls above ran on the main thread, so the audio thread's counters must not have moved.
    const memory_counters audio_after = memory_get_counters(THREAD_AUDIO);
    EXPECT_EQ(audio_after.new_calls, audio_before.new_calls);
}

TEST_F(memory_test, requests_it_cannot_meet_return_null_and_count_as_failed) {
    const memory_counters before = memory_get_counters(THREAD_MAIN);
    const int64_t live = memory_live_bytes();
    EXPECT_EQ(sysmem_newptr(0), nullptr);
    EXPECT_EQ(sysmem_newptr(-1), nullptr);
    EXPECT_EQ(sysmem_newptr(INT64_MAX), nullptr) << "more than any system holds";
    memory_set_cap(1000);
    EXPECT_EQ(sysmem_newptr(1001), nullptr);
    void* fits = sysmem_newptr(1000);
    EXPECT_NE(fits, nullptr) << "the cap itself is met";
    sysmem_freeptr(fits);
    const memory_counters after = memory_get_counters(THREAD_MAIN);
    // The four are the requests for 0, -1, INT64_MAX and 1001 bytes. They are kept out of
    // new_calls, which rose only for the one that fitted.
    EXPECT_EQ(after.failed_calls - before.failed_calls, 4u);
    EXPECT_EQ(after.new_calls - before.new_calls, 1u);
    EXPECT_EQ(memory_live_bytes(), live);
}

// A table of 2^26 points takes 1 GiB and a little more: the host refuses no
// size of its own unless it is given a cap. The block is never touched, so it
// costs no memory.
TEST_F(memory_test, without_a_cap_a_request_past_one_gib_is_met) {
    host_quit();
    host_init(quiet_options());
    // The shift is done in 64 bits. The sum is 16 bytes past 1 GiB, so a limit of exactly that
    // size would refuse it.
    void* large = sysmem_newptr((int64_t{1} << 30) + 16);
    EXPECT_NE(large, nullptr);
    sysmem_freeptr(large);
}

TEST_F(memory_test, the_cap_comes_from_the_options) {
    host_quit();
    host_options options = quiet_options();
    options.memory_cap = 64;
    // The cap takes effect at host_init, so the earlier host has to quit first.
    host_init(options);
    EXPECT_EQ(sysmem_newptr(65), nullptr);
    void* fits = sysmem_newptr(64);
    EXPECT_NE(fits, nullptr);
    sysmem_freeptr(fits);
}

TEST_F(memory_test, the_call_named_fails_alone_and_once) {
    const int64_t live = memory_live_bytes();
    const uint64_t start = memory_new_calls_made();
    // Calls are numbered from 1 in a running count, so the target is given from where the count
    // stands: start + 1 is the first call below and start + 2 the second.
    memory_fail_call(start + 2);
    void* first = sysmem_newptr(16);
    void* second = sysmem_newptr(16);
    void* third = sysmem_newptr(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr) << "the second call from here was to fail";
    EXPECT_NE(third, nullptr) << "only that call fails";
    EXPECT_EQ(memory_new_calls_made() - start, 3u) << "a failed call is counted too";
    sysmem_freeptr(first);
    sysmem_freeptr(third);
    // No call has the number 0, so this leaves none chosen to fail.
    memory_fail_call(0);
    EXPECT_EQ(memory_live_bytes(), live);
}

TEST_F(memory_test, thread_kinds) {
    EXPECT_EQ(host_thread_kind(), THREAD_MAIN);
    thread_kind other = THREAD_MAIN;
    memory_counters before = memory_get_counters(THREAD_OTHER);
    std::thread([&] {
        other = host_thread_kind();
        // Both calls run on the new thread, so they are counted under its kind and not under that
        // of the thread that made it.
        sysmem_freeptr(sysmem_newptr(8));
    }).join();
    EXPECT_EQ(other, THREAD_OTHER);
    EXPECT_EQ(memory_get_counters(THREAD_OTHER).new_calls - before.new_calls, 1u);
    memory_counters none = memory_get_counters(static_cast<thread_kind>(7));
    EXPECT_EQ(none.new_calls, 0u) << "an unknown kind has no counters";
}

}  // namespace

// defer on and off the main thread, and quit tasks.
#include <thread>

#include "tests/host/probe.h"

namespace {

// Checks when and on which thread deferred routines and quit tasks run. The routine handed to
// defer is record, which appends its arguments and the current thread kind to calls; the tests
// give the main thread a turn and then read that list. The list has no lock, so it depends on
// record running on the main thread even when another thread made the request. It outlives the
// fixture, which is why SetUp empties it.
struct call {
    void* x;
    std::string selector;
    std::vector<int64_t> values;
    thread_kind kind;
};
std::vector<call> calls;  // main thread only

void record(void* x, symbol* selector, int64_t count, atom* atoms) {
    // The selector may be null, as in the first test, and a std::string must not be built from a
    // null pointer.
    call c{x, selector ? selector->s_name : "(none)", {}, host_thread_kind()};
    for (int64_t i = 0; i < count; ++i) c.values.push_back(atom_getlong(atoms + i));
    calls.push_back(c);
}

class scheduling_threads_test : public host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        calls.clear();
    }

    // defer from a thread of its own, with atoms on that thread's stack.
    static void defer_from_thread(void* x, std::vector<int64_t> values) {
        // Joining before returning means the call is already queued and the atoms are gone when
        // the test goes on, so two uses in a row queue in a known order.
        std::thread([x, values] {
            std::vector<atom> args;
            for (int64_t v : values) args.push_back(atom_of(v));
            defer(x, record, gensym("sel"), static_cast<int16_t>(args.size()), args.data());
            // Spoils the atoms once defer has returned: had the host kept the pointer instead of
            // copying, record would see -99.
            for (atom& a : args) atom_setlong(&a, -99);
        }).join();
    }
};

TEST_F(scheduling_threads_test, on_the_main_thread_the_routine_runs_before_defer_returns) {
    atom args[2];
    atom_setlong(args, 1);
    atom_setlong(args + 1, 2);
    defer(&calls, record, nullptr, 2, args);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(calls[0].kind, THREAD_MAIN);
    EXPECT_EQ(calls[0].selector, "(none)");
    // A count of 3 with no atoms must reach record as 0, or its loop would read through a null
    // pointer.
    defer(nullptr, record, nullptr, 3, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].values.empty()) << "no atoms: count 0";
}

TEST_F(scheduling_threads_test, from_another_thread_it_runs_at_the_main_threads_next_turn) {
    int target = 0;
    defer_from_thread(&target, {1, 2, 3});
    defer_from_thread(&target, {4});
    EXPECT_TRUE(calls.empty()) << "not before the main thread's turn";
    host_idle();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].x, &target);
    EXPECT_EQ(calls[0].selector, "sel");
    EXPECT_EQ(calls[0].values, (std::vector<int64_t>{1, 2, 3})) << "its own copy of the atoms";
    EXPECT_EQ(calls[0].kind, THREAD_MAIN);
    EXPECT_EQ(calls[1].values, (std::vector<int64_t>{4})) << "in call order";
    host_idle();
    EXPECT_EQ(calls.size(), 2u) << "each call runs once";
}

TEST_F(scheduling_threads_test, every_main_turn_runs_the_queue) {
    int target = 0;
    defer_from_thread(&target, {1});
    host_run_vectors(1);  // no chain: still a turn
    EXPECT_EQ(calls.size(), 1u);
    defer_from_thread(&target, {2});
    host_dsp_off();
    EXPECT_EQ(calls.size(), 2u);
    defer_from_thread(&target, {3});
    host_quit();
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(scheduling_threads_test, calls_for_a_destroyed_object_are_dropped_with_it) {
    probe* gone = new_probe();
    probe* kept = new_probe();
    defer_from_thread(gone, {1});
    defer_from_thread(kept, {2});
    // Freed while its call is still queued, since no main turn has come between.
    host_free_object(as_object(gone));
    host_idle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].x, kept);
}

TEST_F(scheduling_threads_test, many_threads_lose_no_call) {
    int target = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&target, t] {
            for (int i = 0; i < 250; ++i) {
                atom a;
                // The value carries both thread and position: thread 3 at i = 17 sends 3017, which
                // splits back into 3 and 17. This works because i stays below 1000.
                atom_setlong(&a, t * 1000 + i);
                defer(&target, record, nullptr, 1, &a);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    host_idle();
    ASSERT_EQ(calls.size(), 2000u);
    // Holds the position expected next from each thread; calls of different threads may interleave
    // freely.
    std::vector<int64_t> next(8, 0);
    for (const call& c : calls) {
        int64_t t = c.values.at(0) / 1000;
        EXPECT_EQ(c.values[0] % 1000, next[static_cast<size_t>(t)]) << "one thread's calls keep their order";
        ++next[static_cast<size_t>(t)];
    }
}

std::vector<int> quit_order;
void quit_one(void* argument) { quit_order.push_back(*static_cast<int*>(argument)); }

TEST_F(scheduling_threads_test, quit_tasks_run_once_in_order_after_objects_are_gone) {
    // Static storage lets the lambda without captures name three, and keeps the pointers valid
    // until the quit.
    static int one = 1, two = 2, three = 3;
    quit_order.clear();
    new_probe();
    quittask_install(quit_one, &one);
    quittask_install(quit_one, &two);
    std::thread([] { quittask_install(quit_one, &three); }).join();
    EXPECT_TRUE(quit_order.empty());
    host_quit();
    EXPECT_EQ(quit_order, (std::vector<int>{1, 2, 3}));
    // A second start and quit would lengthen quit_order if the tasks had stayed installed.
    host_init(quiet_options());
    host_quit();
    EXPECT_EQ(quit_order.size(), 3u) << "run once";
}

}  // namespace

// The audio thread: free-running audio, objects destroyed and parameters
// changed while it runs, and what routines do on it (log, memory, defer).
#include <thread>

#include "tests/host/probe.h"

namespace {

// "test.noisy~": per vector, one allocation, one log line; defers once.
struct noisy {
    // The header comes first so that one address serves as both the object the host hands out and
    // the noisy record the tests cast it to.
    signal_object header;
    int64_t vectors;
    // Atomic because the routine stores it on whichever thread runs it while a test reads it from
    // the main thread; -1 until the first vector.
    std::atomic<int32_t> kind;
};
// Shared by all tests of the fixture: set by the first SetUp that runs and then reused.
host_class* noisy_class = nullptr;

struct deferred_seen {
    int calls = 0;
    thread_kind kind = THREAD_OTHER;
    int64_t value = 0;
    symbol* selector = nullptr;
};
// Plain fields are enough here, since noisy_deferred is expected to run on the main thread, where
// the tests read them; SetUp clears them before each test.
deferred_seen seen;

// Records the thread it ran on and its arguments for the test to check. An empty atom list gives
// -1 instead of reading the first atom.
void noisy_deferred(void*, symbol* selector, int64_t count, atom* atoms) {
    ++seen.calls;
    seen.kind = host_thread_kind();
    seen.selector = selector;
    seen.value = count > 0 ? atom_getlong(atoms) : -1;
}

// The 16 bytes are freed at once, so allocated and freed totals grow equally with each vector. The
// log line carries the count before it is raised, so the first vector logs "vector 0".
void noisy_perform(void* self, dsp_chain*, double**, int32_t, double**, int32_t, int32_t, int64_t,
                   void*) {
    auto* x = static_cast<noisy*>(self);
    x->kind.store(host_thread_kind(), std::memory_order_relaxed);
    sysmem_freeptr(sysmem_newptr(16));
    object_error(x, "vector %lld", static_cast<long long>(x->vectors));
    // Only the first vector defers, so seen.calls stays at 1 however many vectors follow.
    if (x->vectors == 0) {
        atom a[1];
        atom_setlong(a, 42);
        defer(x, noisy_deferred, gensym("first"), 1, a);
        atom_setlong(a, -1);  // the queued call has its own copy
    }
    ++x->vectors;
}

void noisy_dsp64(noisy* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, noisy_perform, 0, nullptr);
}

void* noisy_new(symbol*, int64_t, atom*) {
    auto* x = static_cast<noisy*>(object_alloc(noisy_class));
    z_dsp_setup(&x->header, 0);
    x->kind.store(-1);
    return x;
}

void noisy_free(noisy* x) { z_dsp_free(&x->header); }

class audio_threads_test : public host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        seen = {};
        // The class is registered once per process; later tests return here and create objects
        // from the class already registered.
        if (noisy_class) return;
        noisy_class = register_dsp_class("test.noisy~", reinterpret_cast<method>(noisy_new),
                                   reinterpret_cast<method>(noisy_free), sizeof(noisy),
                                   reinterpret_cast<method>(noisy_dsp64));
    }

    // Gives the main thread turns until the audio thread has done n more vectors.
    static void wait_vectors(int64_t n) {
        // The target is relative to the count now, so n is a minimum and the count may overshoot
        // it. Free-running audio must already be started, or the loop never ends.
        int64_t target = host_vectors_done() + n;
        while (host_vectors_done() < target) {
            host_idle();
            std::this_thread::yield();
        }
    }
};

TEST_F(audio_threads_test, routines_run_on_the_audio_thread_and_their_lines_follow_in_order) {
    auto* x = reinterpret_cast<noisy*>(host_new_object("test.noisy~", {}));
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(host_dsp_on());
    // The counters are running totals per thread, so the test compares differences taken around
    // the run, not absolute values.
    const memory_counters before = memory_get_counters(THREAD_AUDIO);
    const memory_counters main_before = memory_get_counters(THREAD_MAIN);
    host_run_vectors(10);
    EXPECT_EQ(x->kind.load(), THREAD_AUDIO);

    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("test.noisy~: vector " + std::to_string(i));
    EXPECT_EQ(host_take_log(), expected) << "queued lines are printed when the run returns";

    const memory_counters after = memory_get_counters(THREAD_AUDIO);
    EXPECT_EQ(after.new_calls - before.new_calls, 10u);
    // Ten vectors of 16 bytes each make 160, and the same amount must have been freed.
    EXPECT_EQ(after.new_bytes - before.new_bytes, 160u);
    EXPECT_EQ(after.free_bytes - before.free_bytes, 160u);
    // The routine's allocations are charged to the audio thread, so the main thread's count must
    // not move during the run.
    EXPECT_EQ(memory_get_counters(THREAD_MAIN).new_calls, main_before.new_calls);

    EXPECT_EQ(seen.calls, 1) << "deferred from the audio thread, run at the end of the run";
    EXPECT_EQ(seen.kind, THREAD_MAIN);
    EXPECT_EQ(seen.selector, gensym("first"));
    EXPECT_EQ(seen.value, 42) << "the atoms were copied when deferred";
}

TEST_F(audio_threads_test, a_full_log_queue_drops_lines_and_counts_them) {
    host_new_object("test.noisy~", {});
    ASSERT_TRUE(host_dsp_on());
    const int64_t dropped_before = host_log_dropped();
    host_run_vectors(5000);  // no main turn in between: the queue fills
    std::vector<std::string> lines = host_take_log();
    const int64_t dropped = host_log_dropped() - dropped_before;
    EXPECT_GT(dropped, 0);
    // Each of the 5000 vectors logs one line, which is either kept or counted as dropped, never
    // both and never neither.
    EXPECT_EQ(static_cast<int64_t>(lines.size()) + dropped, 5000);
    // Line i must be vector i, so the kept lines form an unbroken run from vector 0 and the losses
    // all fall at the end.
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], "test.noisy~: vector " + std::to_string(i)) << "the oldest lines are kept";
    }
}

struct sunk_line {
    object* origin;
    std::string line;
    bool operator==(const sunk_line&) const = default;
};

void collect_line(void* context, object* origin, const std::string& line) {
    static_cast<std::vector<sunk_line>*>(context)->push_back({origin, line});
}

TEST_F(audio_threads_test, a_sink_gets_every_line_with_its_object_and_nothing_is_kept) {
    auto* x = host_new_object("test.noisy~", {});
    probe* p = new_probe();
    ASSERT_TRUE(host_dsp_on());
    std::vector<sunk_line> sunk;
    host_set_log_sink(collect_line, &sunk);
    object_error(p, "from the main thread");
    object_error(nullptr, "from no object");
    host_run_vectors(2);
    EXPECT_EQ(sunk, (std::vector<sunk_line>{
                        {reinterpret_cast<object*>(p), "test.probe~: from the main thread"},
                        {nullptr, "from no object"},
                        {x, "test.noisy~: vector 0"},
                        {x, "test.noisy~: vector 1"},
                    }));
    EXPECT_TRUE(host_take_log().empty());
    // The sink's context points at the local vector, so it is detached before that goes out of
    // scope; later lines go back to the log that host_take_log reads.
    host_set_log_sink(nullptr, nullptr);
    host_run_vectors(1);
    EXPECT_EQ(host_take_log(), std::vector<std::string>{"test.noisy~: vector 2"});
    EXPECT_EQ(sunk.size(), 4u);
}

TEST_F(audio_threads_test, free_running_audio_runs_until_stopped) {
    probe* x = new_probe();
    ASSERT_TRUE(host_dsp_on());
    host_audio_start();
    wait_vectors(200);
    host_audio_stop();
    // Read only after the stop, when neither the count nor the probe's plain performed field is
    // still changing.
    const int64_t done = host_vectors_done();
    EXPECT_GE(done, 200);
    EXPECT_EQ(x->performed, done) << "every vector called the routine";
    host_idle();
    EXPECT_EQ(host_vectors_done(), done) << "stopped";

    host_audio_start(4000.0);  // paced
    wait_vectors(20);
    host_audio_stop();
    EXPECT_EQ(x->performed, host_vectors_done());
}

TEST_F(audio_threads_test, dsp_on_or_a_lock_step_run_stops_free_running_audio) {
    probe* x = new_probe();
    ASSERT_TRUE(host_dsp_on());
    host_audio_start();
    wait_vectors(10);
    host_run_vectors(3);  // stops it, then exactly three more
    // The ten vectors waited for are a minimum, so the total is not known in advance; the probe's
    // own count is the check.
    const int64_t done = host_vectors_done();
    EXPECT_EQ(x->performed, done);
    host_idle();
    EXPECT_EQ(host_vectors_done(), done);

    host_audio_start();
    wait_vectors(10);
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(host_vectors_done(), 0) << "rebuilt and ready, not running";
    host_idle();
    EXPECT_EQ(host_vectors_done(), 0);
}

TEST_F(audio_threads_test, objects_destroyed_while_audio_runs_are_never_called_again) {
    // A series of probes; each destroyed record would be read after its free
    // if its routine could still run (AddressSanitizer and ThreadSanitizer).
    std::vector<probe*> probes;
    // A chain in which each probe adds 1.0 to the one before it, so while it is whole probe i puts
    // out i + 1.
    for (int i = 0; i < 24; ++i) {
        probes.push_back(new_probe(atoms(1, "@offset", 1.0)));
        if (i > 0) {
            ASSERT_TRUE(host_connect(as_object(probes[i - 1]), 0, as_object(probes[i]), 0));
        }
    }
    ASSERT_TRUE(host_dsp_on());
    host_audio_start();
    probe* survivor = probes[11];  // and probes[12], which it feeds
    // Frees from both ends inward: 0 and 23 first, 10 and 13 last, leaving 11 and 12. The wait
    // lets audio run on each partly removed chain before the next pair goes.
    for (int i = 0; i < 11; ++i) {
        host_free_object(as_object(probes[static_cast<size_t>(i)]));
        host_free_object(as_object(probes[static_cast<size_t>(23 - i)]));
        wait_vectors(2);
    }
    host_audio_stop();
    EXPECT_EQ(survivor->performed, host_vectors_done());
    const std::vector<double> out = outlet(survivor);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], 1.0) << "its sources are gone; only its own offset is left";
    // Probe 12 still reads probe 11, so it gives 1.0 + 1.0.
    EXPECT_EQ(outlet(probes[12])[0], 2.0);
}

TEST_F(audio_threads_test, parameters_and_the_disable_flag_change_while_audio_runs) {
    probe* x = new_probe(atoms(0));
    ASSERT_TRUE(host_dsp_on());
    host_audio_start();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(host_attr_set(as_object(x), "offset", atoms(static_cast<double>(i))), 0);
        host_set_disabled(as_object(x), i % 2 == 1);
        std::vector<atom> read;
        ASSERT_TRUE(host_attr_get(as_object(x), "offset", &read));
        host_idle();
    }
    // The last pass, i = 199, leaves the probe disabled with offset 199. It is enabled again and
    // given two more vectors, so that its outlet is recomputed with that offset.
    host_set_disabled(as_object(x), false);
    wait_vectors(2);
    host_audio_stop();
    EXPECT_EQ(outlet(x)[0], 199.0);
}

// Lock-step on eight threads, many vectors: sums that the threads add run by
// run in connection order, and one summed by sample range, into probes one
// and two levels down; ThreadSanitizer watches the hand-over of each partial
// sum from thread to thread. Each sink must hold the left fold of its
// sources' values in connection order, worked out here.
TEST_F(audio_threads_test, sums_handed_from_thread_to_thread_keep_their_order) {
    host_set_threads(8);
    constexpr int width = 64;
    // Every fourth value is about a billion times larger: offset_of(1) is 1.01 but offset_of(4) is
    // 3.14e9. Adding them in another order can therefore round to a different sum.
    auto offset_of = [](int k) { return (k % 4 == 0 ? 1e9 : 1.0) * (0.3 + 0.71 * k); };
    std::vector<probe*> sources;
    for (int k = 0; k < width; ++k) sources.push_back(new_probe(atoms(0, "@offset", offset_of(k))));
    probe* in_order = new_probe(atoms(1));
    probe* reversed = new_probe(atoms(1));
    probe* below = new_probe(atoms(1));  // the two sums, one level further down
    // Both folds start from their first source, not from zero, and the loop adds the rest from k =
    // 1, in the order in which the connections are made.
    double forward = offset_of(0);
    double backward = offset_of(width - 1);
    for (int k = 0; k < width; ++k) {
        ASSERT_TRUE(host_connect(as_object(sources[static_cast<size_t>(k)]), 0, as_object(in_order), 0));
        ASSERT_TRUE(host_connect(as_object(sources[static_cast<size_t>(width - 1 - k)]), 0, as_object(reversed), 0));
        if (k > 0) forward += offset_of(k);
        if (k > 0) backward += offset_of(width - 1 - k);
    }
    ASSERT_TRUE(host_connect(as_object(in_order), 0, as_object(below), 0));
    ASSERT_TRUE(host_connect(as_object(reversed), 0, as_object(below), 0));
    ASSERT_TRUE(host_dsp_on());
    for (int run = 0; run < 4; ++run) host_run_vectors(64);
    // The sinks are created without an offset, so their own share is 0.0 and the outlets must
    // equal the folds exactly, with no tolerance.
    const double zero = 0.0;
    EXPECT_EQ(outlet(in_order)[0], zero + forward);
    EXPECT_EQ(outlet(reversed)[0], zero + backward);
    EXPECT_EQ(outlet(below)[0], zero + (forward + backward));
    host_set_threads(1);
}

}  // namespace

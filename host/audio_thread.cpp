// Running the audio chain: the audio thread, in lock-step (a given number of
// vectors) or free-running (paced or as fast as it goes), and what the
// embedding reads of a running chain.
//
// For each vector the audio thread calls each object's routines in chain
// order, then the sum steps that follow it (chain.cpp plans the vectors). It never waits for the main thread. The main
// thread, taking an object out of the chain, waits if a vector is in progress
// until that vector ends (vector_seq is odd inside a vector).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/internal.h"
#include "host/vector_sum.h"

namespace {

enum class command { idle, run_count, run_free, exit };

struct thread_state {
    bool free_running = false;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    command cmd = command::idle;  // guarded by mutex, as are the three below
    int64_t count = 0;
    double vectors_per_second = 0.0;
    dsp_chain* running_chain = nullptr;
    std::atomic<bool> stop{false};

    std::atomic<uint64_t> vector_seq{0};
    std::atomic<int64_t> vectors_done{0};
};

// Never destroyed: the audio thread may still run while a program ends
// without host_quit.
thread_state& audio() {
    static thread_state* a = new thread_state;
    return *a;
}

void prefetch_record(const object* x) {
#if defined(__GNUC__)
    const char* bytes = reinterpret_cast<const char*>(x);
    for (int line = 0; line < 4; ++line) __builtin_prefetch(bytes + 64 * line);
#else
    (void)x;
#endif
}

// Every object in a chain is a signal object.
bool is_disabled(object* x) {
    auto* header = reinterpret_cast<signal_object*>(x);
    return std::atomic_ref<int32_t>(header->z_disabled).load(std::memory_order_relaxed) != 0;
}

void run_vector(dsp_chain* chain) {
    thread_state& a = audio();
    // Odd: inside a vector. Sequentially consistent, like the loads of the
    // removed marks and of bound names that follow, so that the main thread,
    // which stores those before it reads vector_seq, never misses a vector
    // that could still see the old value.
    a.vector_seq.fetch_add(1);
    const int32_t n = chain->vector_size;
    double** const ins = chain->ins.data();
    double** const outs = chain->outs.data();
    const routine_call* const routines = chain->routines.data();
    const sum_step* const steps = chain->steps.data();
    for (size_t i = 0; i < chain->entry_count; ++i) {
        chain_entry& e = chain->entries[i];
        double** e_outs = outs + e.first_out;
        // The records of a large chain are spread over memory: fetch the next
        // object's while this one runs.
        if (i + 1 < chain->entry_count) prefetch_record(chain->entries[i + 1].x);
        if (e.removed.load()) {
            for (int32_t k = 0; k < e.out_count; ++k) std::fill(e_outs[k], e_outs[k] + n, 0.0);
        } else {
            // A disabled object writes nothing: its reused vectors must not
            // pass on what another object left in them.
            if (is_disabled(e.x)) {
                for (int32_t k = 0; k < e.out_count; ++k) {
                    if (!chain->out_kept[e.first_out + static_cast<size_t>(k)]) {
                        std::fill(e_outs[k], e_outs[k] + n, 0.0);
                    }
                }
            }
            for (uint32_t r = 0; r < e.routine_count; ++r) {
                const routine_call& call = routines[e.first_routine + r];
                call.routine(call.x, chain, ins + e.first_in, e.in_count, e_outs, e.out_count, n,
                             call.flags, call.user_data);
            }
        }
        for (uint32_t k = 0; k < e.step_count; ++k) {
            const sum_step& step = steps[e.first_step + k];
            vector_sum(step.to, step.from, step.sources, step.first, n);
        }
    }
    a.vector_seq.fetch_add(1);
    a.vectors_done.fetch_add(1, std::memory_order_relaxed);
}

void audio_thread_main() {
    set_thread_kind(THREAD_AUDIO);
    thread_state& a = audio();
    std::unique_lock<std::mutex> lock(a.mutex);
    for (;;) {
        a.wake.wait(lock, [&] { return a.cmd != command::idle; });
        if (a.cmd == command::exit) return;
        dsp_chain* chain = a.running_chain;
        if (a.cmd == command::run_count) {
            int64_t n = a.count;
            lock.unlock();
            for (int64_t i = 0; i < n; ++i) run_vector(chain);
            lock.lock();
        } else {
            double rate = a.vectors_per_second;
            lock.unlock();
            using clock = std::chrono::steady_clock;
            auto period = rate > 0.0 ? std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(1.0 / rate))
                                     : clock::duration::zero();
            auto next = clock::now();
            while (!a.stop.load(std::memory_order_acquire)) {
                run_vector(chain);
                if (rate > 0.0) {
                    next += period;
                    std::unique_lock<std::mutex> pace(a.mutex);
                    a.wake.wait_until(pace, next,
                                      [&] { return a.stop.load(std::memory_order_acquire); });
                }
            }
            lock.lock();
        }
        a.cmd = command::idle;
        a.done.notify_all();
    }
}

void ensure_thread() {
    thread_state& a = audio();
    if (!a.thread.joinable()) a.thread = std::thread(audio_thread_main);
}

}  // namespace

// Host-internal ---------------------------------------------------------------------

void stop_free_running() {
    // A device driving the chain lets go of it too.
    device_pause();
    thread_state& a = audio();
    if (!a.free_running) return;
    std::unique_lock<std::mutex> lock(a.mutex);
    a.stop.store(true, std::memory_order_release);
    a.wake.notify_all();
    a.done.wait(lock, [&] { return a.cmd == command::idle; });
    a.free_running = false;
}

void set_running_chain(dsp_chain* chain) {
    thread_state& a = audio();
    ensure_thread();
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.running_chain = chain;
    }
    a.vectors_done.store(0);
}

void wait_for_vector_boundary() {
    if (host_thread_kind() == THREAD_AUDIO) return;  // the caller is that vector
    thread_state& a = audio();
    uint64_t seq = a.vector_seq.load();
    if ((seq & 1) == 0) return;
    while (a.vector_seq.load() == seq) std::this_thread::yield();
}

void audio_thread_exit() {
    thread_state& a = audio();
    stop_free_running();
    if (a.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(a.mutex);
            a.cmd = command::exit;
            a.wake.notify_all();
        }
        a.thread.join();
        a.cmd = command::idle;
    }
    a.running_chain = nullptr;
}

void run_vectors_on_caller(dsp_chain* chain, int64_t n) {
    for (int64_t i = 0; i < n; ++i) run_vector(chain);
}

// Embedding ---------------------------------------------------------------------------

void host_run_vectors(int64_t n) {
    thread_state& a = audio();
    if (n > 0 && host_dsp_is_on()) {
        stop_free_running();
        std::unique_lock<std::mutex> lock(a.mutex);
        a.cmd = command::run_count;
        a.count = n;
        a.wake.notify_all();
        a.done.wait(lock, [&] { return a.cmd == command::idle; });
    }
    main_turn();
}

void host_audio_start(double vectors_per_second) {
    thread_state& a = audio();
    if (!host_dsp_is_on() || a.free_running) return;
    ensure_thread();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.stop.store(false, std::memory_order_relaxed);
    a.vectors_per_second = vectors_per_second > 0.0 ? vectors_per_second : 0.0;
    a.cmd = command::run_free;
    a.wake.notify_all();
    a.free_running = true;
}

void host_audio_stop() {
    stop_free_running();
    main_turn();
}

int64_t host_vectors_done() { return audio().vectors_done.load(std::memory_order_relaxed); }

void host_set_disabled(object* x, bool disabled) {
    if (!is_host_object(x) || !x->o_data->cls->is_signal) return;
    auto* header = reinterpret_cast<signal_object*>(x);
    std::atomic_ref<int32_t>(header->z_disabled).store(disabled ? 1 : 0, std::memory_order_relaxed);
}

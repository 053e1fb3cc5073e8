// Running the audio chain: the audio thread, in lock-step (a given number of
// vectors) or free-running (paced or as fast as it goes), and what the
// embedding reads of a running chain.
//
// For each vector the audio thread calls each object's routines in chain
// order, then the sum steps that follow it (chain.cpp plans the vectors); or,
// for a chain planned for several threads, runs its phases with the workers
// (workers.cpp). It never waits for the main thread. The main thread, taking
// an object out of the chain, waits if a vector is in progress until that
// vector ends (vector_seq is odd inside a vector).
//
// Commands pass between the threads through two counters: the main thread
// posts one by raising `posted`, the audio thread answers by setting
// `finished` to it, each side sleeping on the other's counter. So the audio
// thread takes no lock from one render to the next.
#include <algorithm>
#include <chrono>
#include <thread>

#include "host/internal.h"
#include "host/vector_sum.h"
#include "host/wake.h"

namespace {

enum class command { run_count, run_free, exit };

struct thread_state {
    bool free_running = false;  // main thread
    std::thread thread;
    // Written by the main thread before it posts; read by the audio thread after.
    command cmd = command::run_count;
    int64_t count = 0;
    double vectors_per_second = 0.0;
    dsp_chain* running_chain = nullptr;
    std::atomic<uint32_t> posted{0};
    std::atomic<uint32_t> finished{0};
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

// The entry's routines, on the chain's inlet and outlet vectors ins and outs.
inline void run_routines(dsp_chain* chain, const chain_entry& e, const routine_call* routines,
                         double** ins, double** outs, int32_t n) {
    for (uint32_t r = 0; r < e.routine_count; ++r) {
        const routine_call& call = routines[e.first_routine + r];
        call.routine(call.x, chain, ins + e.first_in, e.in_count, outs + e.first_out,
                     e.out_count, n, call.flags, call.user_data);
    }
}

inline void run_entry_here(dsp_chain* chain, size_t i) {
    const int32_t n = chain->vector_size;
    chain_entry& e = chain->entries[i];
    double** e_outs = chain->outs.data() + e.first_out;
    if (e.removed.load()) {
        for (int32_t k = 0; k < e.out_count; ++k) std::fill(e_outs[k], e_outs[k] + n, 0.0);
        return;
    }
    // A disabled object writes nothing: its reused vectors must not pass on
    // what another object left in them.
    if (is_disabled(e.x)) {
        for (int32_t k = 0; k < e.out_count; ++k) {
            if (!chain->out_kept[e.first_out + static_cast<size_t>(k)]) {
                std::fill(e_outs[k], e_outs[k] + n, 0.0);
            }
        }
    }
    run_routines(chain, e, chain->routines.data(), chain->ins.data(), chain->outs.data(), n);
}

[[gnu::noinline]] void run_entry_out_of_line(dsp_chain* chain, size_t i) { run_entry_here(chain, i); }

// The chain's arrays are read once a vector, not again after each routine
// (which is handed the chain); an entry that is removed or disabled takes
// run_entry_here out of line.
void run_in_chain_order(dsp_chain* chain) {
    const int32_t n = chain->vector_size;
    const size_t count = chain->entry_count;
    const chain_entry* const entries = chain->entries.get();
    double** const ins = chain->ins.data();
    double** const outs = chain->outs.data();
    const routine_call* const routines = chain->routines.data();
    const sum_step* const steps = chain->steps.data();
    for (size_t i = 0; i < count; ++i) {
        // The records of a large chain are spread over memory: fetch the next
        // object's while this one runs.
        if (i + 1 < count) prefetch_record(entries[i + 1].x);
        const chain_entry& e = entries[i];
        if (e.removed.load() || is_disabled(e.x)) [[unlikely]] {
            run_entry_out_of_line(chain, i);
        } else {
            run_routines(chain, e, routines, ins, outs, n);
        }
        for (uint32_t k = 0; k < e.step_count; ++k) {
            const sum_step& step = steps[e.first_step + k];
            vector_sum(step.to, step.from, step.sources, step.first, n);
        }
    }
}

// Samples [from, to) of every sum step of the phase, in order.
void run_sums(dsp_chain* chain, const chain_phase& p, int32_t from, int32_t to) {
    const double* sources[most_sources_a_step];
    for (uint32_t k = p.first; k < p.first + p.count; ++k) {
        const sum_step& step = chain->steps[k];
        for (int32_t m = 0; m < step.sources; ++m) sources[m] = step.from[m] + from;
        vector_sum(step.to + from, sources, step.sources, step.first, to - from);
    }
}

void run_entries(dsp_chain* chain, uint32_t from, uint32_t to) {
    const uint32_t* const order = chain->by_level.data();
    for (uint32_t k = from; k < to; ++k) {
        if (k + 1 < to) prefetch_record(chain->entries[order[k + 1]].x);
        run_entry_here(chain, order[k]);
    }
}

// One vector: odd vector_seq while it runs. Sequentially consistent, like
// the loads of the removed marks and of bound names that follow, so that the
// main thread, which stores those before it reads vector_seq, never misses a
// vector that could still see the old value.
template <class body>
void run_vector(body&& run) {
    thread_state& a = audio();
    a.vector_seq.fetch_add(1);
    run();
    a.vector_seq.fetch_add(1);
    a.vectors_done.fetch_add(1, std::memory_order_relaxed);
}

void run_phases_alone(dsp_chain* chain) {
    for (const chain_phase& p : chain->phases) {
        for (uint32_t t = 0; t < p.tasks; ++t) run_task(chain, p, t, nullptr);
    }
}

void run_alone(dsp_chain* chain) {
    run_vector([&] { chain->phases.empty() ? run_in_chain_order(chain) : run_phases_alone(chain); });
}

// On the audio thread: n vectors, with the workers when the chain has phases.
void run_render(dsp_chain* chain, int64_t n) {
    if (chain->phases.empty()) {
        for (int64_t i = 0; i < n; ++i) run_vector([&] { run_in_chain_order(chain); });
        return;
    }
    // What the main thread handed over since the last run (a module's
    // prepared bindings, which may change a shared table's size) is taken in
    // the first vector: the audio thread runs it alone, so that no routine on
    // another thread reads a table while a sharer changes it.
    run_alone(chain);
    if (n == 1) return;
    render_begin(chain);
    for (int64_t i = 1; i < n; ++i) run_vector([&] { run_phases_shared(chain); });
    render_end();
}


// Free-running audio runs on the audio thread alone: the main thread's turns
// run meanwhile, and a module may free there what a routine on another thread
// could still be reading within the same vector (points a sharer replaced).
// Lock-step runs share their vectors, since no main turn overlaps them.
void run_free(dsp_chain* chain, double rate) {
    thread_state& a = audio();
    using clock = std::chrono::steady_clock;
    if (rate <= 0.0) {
        while (!a.stop.load(std::memory_order_acquire)) run_alone(chain);
        return;
    }
    // Paced: the wait for the next vector looks at the stop flag at least
    // every millisecond.
    const auto period =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = clock::now();
    while (!a.stop.load(std::memory_order_acquire)) {
        run_alone(chain);
        next += period;
        while (!a.stop.load(std::memory_order_acquire)) {
            const auto now = clock::now();
            if (now >= next) break;
            std::this_thread::sleep_for(std::min<clock::duration>(next - now, std::chrono::milliseconds(1)));
        }
    }
}

// seen: the commands posted before the thread started, which were not for it.
void audio_thread_main(uint32_t seen) {
    set_thread_kind(THREAD_AUDIO);
    thread_state& a = audio();
    for (;;) {
        wake_wait(a.posted, seen);
        const uint32_t now = a.posted.load(std::memory_order_acquire);
        if (now == seen) continue;
        seen = now;
        if (a.cmd == command::exit) return;
        if (a.cmd == command::run_count) {
            run_render(a.running_chain, a.count);
        } else {
            run_free(a.running_chain, a.vectors_per_second);
        }
        a.finished.store(seen, std::memory_order_release);
        wake_all(a.finished);
    }
}

void ensure_thread() {
    thread_state& a = audio();
    if (!a.thread.joinable()) a.thread = std::thread(audio_thread_main, a.posted.load());
}

// Main thread: hands the audio thread the command set up in its fields.
uint32_t post() {
    thread_state& a = audio();
    const uint32_t ticket = a.posted.fetch_add(1, std::memory_order_release) + 1;
    wake_all(a.posted);
    return ticket;
}

void wait_finished(uint32_t ticket) {
    thread_state& a = audio();
    for (uint32_t f = a.finished.load(std::memory_order_acquire); f != ticket;
         f = a.finished.load(std::memory_order_acquire)) {
        wake_wait(a.finished, f);
    }
}

uint32_t free_run_ticket = 0;  // main thread

}  // namespace

// Host-internal ---------------------------------------------------------------------

void run_task(dsp_chain* chain, const chain_phase& p, uint32_t task, const task_claim* claim) {
    if (p.kind == phase_kind::sums) {
        const int32_t from = static_cast<int32_t>(task) * p.samples;
        run_sums(chain, p, from, std::min(chain->vector_size, from + p.samples));
        return;
    }
    run_task_entries(chain, p, task);
    add_segments(chain, p, &task, 1, claim);
}

void run_task_entries(dsp_chain* chain, const chain_phase& p, uint32_t task) {
    run_entries(chain, p.first + static_cast<uint32_t>(uint64_t{task} * p.count / p.tasks),
                p.first + static_cast<uint32_t>(uint64_t{task + 1} * p.count / p.tasks));
}

void add_segments(dsp_chain* chain, const chain_phase& p, const uint32_t* tasks, uint32_t count,
                  const task_claim* claim) {
    const int32_t n = chain->vector_size;
    auto each_segment = [&](auto&& add) {
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t slot = p.first_task + tasks[k];
            for (uint32_t s = chain->task_segments[slot]; s < chain->task_segments[slot + 1]; ++s) {
                const sum_segment& segment = chain->segments[s];
                add(s, segment, chain_phase{phase_kind::sums, false, segment.first_step,
                                            segment.step_count, 1, n, 0});
            }
        }
    };
    if (!claim) {
        each_segment([&](uint32_t, const sum_segment&, const chain_phase& span) { run_sums(chain, span, 0, n); });
        return;
    }
    uint32_t chunks = 0;
    for (int32_t from = 0; from < n; from += chain->chunk_samples) {
        const int32_t to = std::min(n, from + chain->chunk_samples);
        const uint64_t stamp = segment_stamp(claim->generation, ++chunks);
        each_segment([&](uint32_t s, const sum_segment& segment, const chain_phase& span) {
            if (segment.after >= 0) {
                wait_for_segment(chain, *claim, static_cast<uint32_t>(segment.after), stamp);
            }
            run_sums(chain, span, from, to);
            if (segment.awaited) chain->progress[s].value.store(stamp, std::memory_order_release);
        });
    }
}

void stop_free_running() {
    // A device driving the chain lets go of it too.
    device_pause();
    thread_state& a = audio();
    if (!a.free_running) return;
    a.stop.store(true, std::memory_order_release);
    wait_finished(free_run_ticket);
    a.free_running = false;
}

void set_running_chain(dsp_chain* chain) {
    thread_state& a = audio();
    ensure_thread();
    workers_let_go();
    a.running_chain = chain;
    a.vectors_done.store(0);
    workers_keep(chain && !chain->phases.empty() ? chain->threads - 1 : 0);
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
    workers_keep(0);
    if (a.thread.joinable()) {
        a.cmd = command::exit;
        post();
        a.thread.join();
    }
    a.running_chain = nullptr;
}

void run_vectors_on_caller(dsp_chain* chain, int64_t n) {
    for (int64_t i = 0; i < n; ++i) run_alone(chain);
}

// Embedding ---------------------------------------------------------------------------

void host_run_vectors(int64_t n) {
    thread_state& a = audio();
    if (n > 0 && host_dsp_is_on()) {
        stop_free_running();
        a.cmd = command::run_count;
        a.count = n;
        wait_finished(post());
    }
    main_turn();
}

void host_audio_start(double vectors_per_second) {
    thread_state& a = audio();
    if (!host_dsp_is_on() || a.free_running) return;
    ensure_thread();
    a.stop.store(false, std::memory_order_relaxed);
    a.vectors_per_second = vectors_per_second > 0.0 ? vectors_per_second : 0.0;
    a.cmd = command::run_free;
    free_run_ticket = post();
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

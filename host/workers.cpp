// The workers: threads that help the audio thread with the phases of a
// vector that chain.cpp planned as shared.
//
// Between renders the workers sleep on `render` (even: no render). While a
// render is on they spin (yielding now and then), never locking or sleeping:
// the audio thread publishes each shared phase in one word (a generation and
// the phase's index), and every thread, the audio thread too, takes tasks of
// it by a compare-exchange on each task's claim word (the generation it was
// last taken in) and counts them in `done` when finished. The audio thread
// ends the phase once `done` holds every task; it waits for nothing else.
//
// Thread i of n first takes its own tasks, i, i + n, i + 2n..., in order,
// then any left: on an idle machine each thread runs the same objects every
// vector, so their state and their outlets' vectors stay in its cache, and
// the thread after it in connection order, which adds its segment of a sum
// after this one's (see add_segments), runs at the same time. A thread taken
// off its core leaves its tasks to the others.
//
// The generation tells a phase from the same phase of the last vector, so a
// worker that stalled between reading the word and its exchange cannot take
// a task twice.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "host/internal.h"
#include "host/wake.h"

namespace {

// The word: generation (40 bits) | phase (24 bits).
constexpr int phase_bits = 24;
constexpr uint64_t phase_mask = (uint64_t{1} << phase_bits) - 1;
constexpr uint64_t no_phase = phase_mask;  // nothing published
constexpr uint64_t idle_word = no_phase;

uint64_t word_of(uint64_t generation, uint64_t phase) { return (generation << phase_bits) | phase; }
uint64_t phase_in(uint64_t word) { return word & phase_mask; }
uint64_t generation_in(uint64_t word) { return word >> phase_bits; }

struct team_state {
    std::vector<std::thread> threads;  // main thread
    std::atomic<uint32_t> render{0};   // odd while a render is on
    std::atomic<bool> exit{false};
    std::atomic<uint32_t> inside{0};   // workers that may read the chain
    std::atomic<dsp_chain*> chain{nullptr};
    std::atomic<int32_t> threads_running{1};  // the workers and the audio thread
    alignas(64) std::atomic<uint64_t> work{idle_word};
    alignas(64) std::atomic<uint32_t> done{0};
    alignas(64) uint64_t generation = 0;  // audio thread
};

team_state& team() {
    static team_state* t = new team_state;  // never destroyed, as the audio thread's state
    return *t;
}

// Polls between yields of a spinning thread. On a machine with every core
// busy, a thread that only spins keeps the one holding a task from its core;
// a yield gives the core back when another thread waits for it, and costs a
// system call otherwise (about 25 us of polls, so that on an idle machine the
// calls cost little and a worker is seldom in one when a phase starts).
constexpr int polls_before_yield = 1024;
// Polls between looks, while a segment waits, for tasks nobody took.
constexpr int polls_before_looking = 64;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// A thread's own run of tasks, at most at a time.
constexpr uint32_t most_own_tasks = 64;

// Takes task of the phase published as generation, if nobody has.
bool claim_task(dsp_chain* chain, uint64_t generation, uint32_t task) {
    std::atomic<uint64_t>& word = chain->claims[task].value;
    uint64_t seen = word.load(std::memory_order_relaxed);
    return seen < generation &&
           word.compare_exchange_strong(seen, generation, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

using clock_type = std::chrono::steady_clock;

uint64_t nanoseconds_since(clock_type::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start).count());
}

// Adds a time to a smoothed time. A time far above the last counts as a few
// times the last (a thread taken off its core).
void smooth(std::atomic<uint32_t>* smoothed, uint64_t time) {
    const uint64_t last = smoothed->load(std::memory_order_relaxed);
    const uint64_t sample = std::min<uint64_t>(time, 4 * last + 1000);
    smoothed->store(static_cast<uint32_t>(std::min<uint64_t>((7 * last + sample) / 8, UINT32_MAX / 8)),
                    std::memory_order_relaxed);
}

void run_timed_entries(dsp_chain* chain, const chain_phase& p, uint32_t task) {
    const auto start = clock_type::now();
    run_task_entries(chain, p, task);
    smooth(&chain->task_time[p.first_task + task], nanoseconds_since(start));
}

void run_claimed(team_state& t, dsp_chain* chain, const task_claim& claim) {
    const chain_phase& p = chain->phases[claim.phase];
    if (p.kind == phase_kind::entries) {
        run_timed_entries(chain, p, claim.task);
        add_segments(chain, p, &claim.task, 1, &claim);
    } else {
        run_task(chain, p, claim.task, &claim);
    }
    t.done.fetch_add(1, std::memory_order_release);
}

// Bounds of entries phase p's tasks as threads first take them.
std::atomic<uint32_t>* owned_from(dsp_chain* chain, uint32_t p) {
    return chain->owned_from.get() + size_t{p} * (static_cast<size_t>(chain->threads) + 1);
}

// Audio thread, once its tasks of entries phase p are done: bounds for the
// next vector, each thread's run taking about the same time by the times so
// far (oscillators' costs differ, by their frequencies, for example). A task
// goes to the thread whose share holds its middle.
void share_by_time(dsp_chain* chain, uint32_t p) {
    const chain_phase& phase = chain->phases[p];
    const auto threads = static_cast<uint64_t>(chain->threads);
    std::atomic<uint32_t>* const times = chain->task_time.get() + phase.first_task;
    std::atomic<uint32_t>* const bounds = owned_from(chain, p);
    uint64_t total = 0;
    for (uint32_t task = 0; task < phase.tasks; ++task) total += times[task].load(std::memory_order_relaxed) + 1;
    uint64_t before = 0;
    uint64_t owner = 0;
    for (uint32_t task = 0; task < phase.tasks; ++task) {
        const uint64_t time = times[task].load(std::memory_order_relaxed) + 1;
        const uint64_t share = std::min(threads - 1, (before + time / 2) * threads / total);
        while (owner < share) bounds[++owner].store(task, std::memory_order_relaxed);
        before += time;
    }
    while (owner + 1 < threads) bounds[++owner].store(phase.tasks, std::memory_order_relaxed);
}

// Runs the tasks of the phase in word that nobody took, lowest first (they
// hold up the sums of all after them); with `any` false only those of runs
// whose thread has not started (taken off its core, or late), so that each
// thread keeps its own run.
void take_left(team_state& t, dsp_chain* chain, uint64_t word, bool any) {
    const auto phase = static_cast<uint32_t>(phase_in(word));
    const uint64_t generation = generation_in(word);
    const chain_phase& p = chain->phases[phase];
    const std::atomic<uint32_t>* const bounds = owned_from(chain, phase);
    uint32_t owner = 0;
    for (uint32_t task = 0; task < p.tasks; ++task) {
        if (!any) {
            // The run that holds task: skipped once its first is taken.
            while (owner + 1 < static_cast<uint32_t>(chain->threads) &&
                   bounds[owner + 1].load(std::memory_order_relaxed) <= task) {
                ++owner;
            }
            const uint32_t first = std::min(bounds[owner].load(std::memory_order_relaxed), task);
            if (chain->claims[first].value.load(std::memory_order_relaxed) >= generation) continue;
        }
        if (claim_task(chain, generation, task)) {
            run_claimed(t, chain, {generation, phase, task});
        }
    }
}

// Thread self of threads: the entries of its own run of tasks of the phase
// in word, then their segments together; then any task left, lowest first:
// those hold up the sums of all after them.
void take_tasks(team_state& t, dsp_chain* chain, uint64_t word, uint32_t self, uint32_t threads) {
    const auto phase = static_cast<uint32_t>(phase_in(word));
    const uint64_t generation = generation_in(word);
    const chain_phase& p = chain->phases[phase];
    if (p.kind == phase_kind::entries && threads == static_cast<uint32_t>(chain->threads)) {
        const std::atomic<uint32_t>* const bounds = owned_from(chain, phase);
        const uint32_t end = std::min(bounds[self + 1].load(std::memory_order_relaxed), p.tasks);
        uint32_t own[most_own_tasks];
        uint32_t count = 0;
        for (uint32_t task = bounds[self].load(std::memory_order_relaxed); task < end; ++task) {
            const bool claimed = claim_task(chain, generation, task);
            if (claimed) {
                run_timed_entries(chain, p, task);
                own[count++] = task;
            }
            // Only tasks one after another add their segments together (see
            // wait_for_segment).
            if (count == most_own_tasks || (count > 0 && (!claimed || task + 1 == end))) {
                const task_claim claim{generation, phase, own[0]};
                add_segments(chain, p, own, count, &claim);
                t.done.fetch_add(count, std::memory_order_release);
                count = 0;
            }
        }
    }
    take_left(t, chain, word, p.kind != phase_kind::entries || threads != static_cast<uint32_t>(chain->threads));
}

// Spins once; every polls_before_yield idle polls it yields.
inline void idle_poll(int* polls) {
    spin_pause();
    if (++*polls < polls_before_yield) return;
    *polls = 0;
    std::this_thread::yield();
}

// Worker self (1 and up; the audio thread is 0) during a render.
void help(team_state& t, uint32_t render, uint32_t self) {
    dsp_chain* chain = t.chain.load(std::memory_order_acquire);
    const auto threads = static_cast<uint32_t>(t.threads_running.load(std::memory_order_relaxed));
    uint64_t finished = idle_word;  // the last phase this worker took tasks of
    int polls = 0;
    while (t.render.load(std::memory_order_acquire) == render) {
        const uint64_t word = t.work.load(std::memory_order_acquire);
        if (phase_in(word) == no_phase || word == finished) {
            idle_poll(&polls);
            continue;
        }
        take_tasks(t, chain, word, self, threads);
        finished = word;
        polls = 0;
    }
}

void worker_main(uint32_t self) {
    set_thread_kind(THREAD_AUDIO);
    team_state& t = team();
    for (;;) {
        const uint32_t render = t.render.load(std::memory_order_acquire);
        if (t.exit.load(std::memory_order_acquire)) return;
        if ((render & 1) == 0) {
            wake_wait(t.render, render);
            continue;
        }
        // Counted in before the render is checked again, so that the main
        // thread, which sees the render over and then reads `inside`, knows
        // whether this worker may still read the chain.
        t.inside.fetch_add(1);
        if (t.render.load() == render) help(t, render, self);
        t.inside.fetch_sub(1, std::memory_order_release);
    }
}

void stop_all(team_state& t) {
    t.exit.store(true, std::memory_order_release);
    t.render.fetch_add(2);  // still even: no render, but a change to wake on
    wake_all(t.render);
    for (std::thread& worker : t.threads) worker.join();
    t.threads.clear();
    t.exit.store(false, std::memory_order_relaxed);
}

}  // namespace

void workers_keep(int32_t count) {
    team_state& t = team();
    const auto wanted = static_cast<size_t>(std::max(count, 0));
    if (t.threads.size() == wanted) return;
    stop_all(t);
    t.threads_running.store(static_cast<int32_t>(wanted) + 1, std::memory_order_relaxed);
    for (size_t i = 0; i < wanted; ++i) t.threads.emplace_back(worker_main, static_cast<uint32_t>(i + 1));
}

void workers_let_go() {
    team_state& t = team();
    while (t.inside.load() != 0) std::this_thread::yield();
    t.work.store(idle_word, std::memory_order_relaxed);
}

void render_begin(dsp_chain* chain) {
    team_state& t = team();
    t.chain.store(chain, std::memory_order_relaxed);
    t.render.fetch_add(1, std::memory_order_release);
    wake_all(t.render);
}

void render_end() {
    team_state& t = team();
    t.work.store(idle_word, std::memory_order_relaxed);
    t.render.fetch_add(1, std::memory_order_release);
}

void run_phases_shared(dsp_chain* chain) {
    team_state& t = team();
    const auto threads = static_cast<uint32_t>(t.threads.size() + 1);
    for (size_t p = 0; p < chain->phases.size(); ++p) {
        const chain_phase& phase = chain->phases[p];
        if (!phase.shared || threads == 1 || p >= no_phase) {
            for (uint32_t task = 0; task < phase.tasks; ++task) run_task(chain, phase, task, nullptr);
            continue;
        }
        t.done.store(0, std::memory_order_relaxed);
        ++t.generation;
        const uint64_t word = word_of(t.generation, p);
        t.work.store(word, std::memory_order_release);
        take_tasks(t, chain, word, 0, threads);
        if (phase.kind == phase_kind::entries) share_by_time(chain, static_cast<uint32_t>(p));
        int polls = 0;
        // What is left is in progress on the workers, or not yet taken by a
        // thread that has not come: now and then it takes those itself.
        while (t.done.load(std::memory_order_acquire) < phase.tasks) {
            idle_poll(&polls);
            if (polls % polls_before_looking == 0) take_left(t, chain, word, true);
        }
    }
}

void wait_for_segment(dsp_chain* chain, const task_claim& claim, uint32_t awaited, uint64_t stamp) {
    std::atomic<uint64_t>& progress = chain->progress[awaited].value;
    int polls = 0;
    while (progress.load(std::memory_order_acquire) < stamp) {
        spin_pause();
        if (++polls % polls_before_looking != 0) continue;
        // Tasks it may wait for that nobody took: it runs them itself. No
        // thread waits in a circle: a task waits only for lower tasks, and a
        // run of tasks adding their segments together (chunk by chunk, each
        // chunk of all of them before the next) holds tasks one after
        // another, so only its first waits, for the task before the run. A
        // task run here is below the run, so it never waits for the run.
        for (uint32_t task = 0; task < claim.task; ++task) {
            if (claim_task(chain, claim.generation, task)) {
                run_claimed(team(), chain, {claim.generation, claim.phase, task});
            }
        }
        if (polls < polls_before_yield) continue;
        polls = 0;
        std::this_thread::yield();
    }
}

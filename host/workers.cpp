// The workers: threads that help the audio thread with the phases of a
// vector that chain.cpp planned as shared.
//
// Between renders the workers sleep on `render` (even: no render). While a
// render is on they spin (yielding now and then), never locking or sleeping: the audio thread
// publishes each shared phase in one word (a generation, the phase's index,
// the next task), and every thread, the audio thread too, takes the next
// task by a compare-exchange on that word and counts it in `done` when it is
// finished. The audio thread ends the phase once `done` holds every task; it
// waits for nothing else. A worker that comes late finds the word moved on:
// its compare-exchange fails, and it reads the new phase from the word.
//
// The generation tells a phase from the same phase of the last vector, so a
// worker that stalled between reading the word and its exchange cannot take
// a task twice.
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "host/internal.h"
#include "host/wake.h"

namespace {

// The word: generation (24 bits) | phase (24 bits) | task (16 bits).
constexpr int task_bits = 16;
constexpr int phase_bits = 24;
constexpr uint64_t task_mask = (uint64_t{1} << task_bits) - 1;
constexpr uint64_t phase_mask = (uint64_t{1} << phase_bits) - 1;
constexpr uint64_t no_phase = phase_mask;  // nothing published
constexpr uint64_t idle_word = no_phase << task_bits;

uint64_t word_of(uint64_t generation, uint64_t phase) {
    return (generation << (task_bits + phase_bits)) | (phase << task_bits);
}
uint64_t phase_in(uint64_t word) { return (word >> task_bits) & phase_mask; }
uint32_t task_in(uint64_t word) { return static_cast<uint32_t>(word & task_mask); }

struct team_state {
    std::vector<std::thread> threads;  // main thread
    std::atomic<uint32_t> render{0};   // odd while a render is on
    std::atomic<bool> exit{false};
    std::atomic<uint32_t> inside{0};   // workers that may read the chain
    std::atomic<dsp_chain*> chain{nullptr};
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
// system call otherwise.
constexpr int polls_before_yield = 64;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Takes the next task of the published phase and runs it. False when there
// is none to take.
bool take_task(team_state& t, dsp_chain* chain) {
    uint64_t w = t.work.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t phase = phase_in(w);
        if (phase == no_phase || task_in(w) >= chain->phases[phase].tasks) return false;
        if (t.work.compare_exchange_weak(w, w + 1, std::memory_order_acquire,
                                         std::memory_order_acquire)) {
            run_task(chain, chain->phases[phase], task_in(w));
            t.done.fetch_add(1, std::memory_order_release);
            return true;
        }
    }
}

// Spins once; every polls_before_yield idle polls it yields.
inline void idle_poll(int* polls) {
    spin_pause();
    if (++*polls < polls_before_yield) return;
    *polls = 0;
    std::this_thread::yield();
}

void help(team_state& t, uint32_t render) {
    dsp_chain* chain = t.chain.load(std::memory_order_acquire);
    int polls = 0;
    while (t.render.load(std::memory_order_acquire) == render) {
        if (take_task(t, chain)) {
            polls = 0;
        } else {
            idle_poll(&polls);
        }
    }
}

void worker_main() {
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
        if (t.render.load() == render) help(t, render);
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
    for (size_t i = 0; i < wanted; ++i) t.threads.emplace_back(worker_main);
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
    for (size_t p = 0; p < chain->phases.size(); ++p) {
        const chain_phase& phase = chain->phases[p];
        if (!phase.shared || t.threads.empty() || p >= no_phase) {
            for (uint32_t task = 0; task < phase.tasks; ++task) run_task(chain, phase, task);
            continue;
        }
        t.done.store(0, std::memory_order_relaxed);
        t.generation = (t.generation + 1) & ((uint64_t{1} << (64 - task_bits - phase_bits)) - 1);
        t.work.store(word_of(t.generation, p), std::memory_order_release);
        while (take_task(t, chain)) {
        }
        // What is left is in progress on the workers.
        int polls = 0;
        while (t.done.load(std::memory_order_acquire) < phase.tasks) idle_poll(&polls);
    }
}

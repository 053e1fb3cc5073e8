// Deferred calls, idle tasks and quit tasks.
//
// Calls deferred from other threads are pushed on a lock-free stack, each with
// a copy of its atoms; the main thread takes the whole stack at its turn, puts
// it back in call order and runs it. Calls for an object that is destroyed
// first are dropped with it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "host/internal.h"

namespace {

struct deferred_call {
    deferred_call* next;
    void* x;
    defer_routine routine;
    symbol* selector;
    int64_t count;
    atom* atoms;  // count atoms, in the same block
};

std::atomic<deferred_call*> incoming{nullptr};
std::deque<deferred_call*> pending;  // main thread, in call order

std::vector<std::pair<idle_routine, void*>> idle_tasks;  // main thread

std::mutex quit_mutex;
std::vector<std::pair<quit_routine, void*>> quit_tasks;  // guarded by quit_mutex

void take_incoming() {
    deferred_call* stack = incoming.exchange(nullptr, std::memory_order_acquire);
    deferred_call* ordered = nullptr;
    while (stack) {
        deferred_call* next = stack->next;
        stack->next = ordered;
        ordered = stack;
        stack = next;
    }
    for (; ordered; ordered = ordered->next) pending.push_back(ordered);
}

}  // namespace

void* defer(void* x, defer_routine routine, symbol* selector, int16_t count, atom* atoms) {
    if (!routine) return nullptr;
    if (count < 0 || !atoms) count = 0;
    if (host_thread_kind() == THREAD_MAIN) {
        routine(x, selector, count, atoms);
        return nullptr;
    }
    size_t atom_bytes = sizeof(atom) * static_cast<size_t>(count);
    void* block = std::malloc(sizeof(deferred_call) + atom_bytes);
    if (!block) return nullptr;
    auto* call = static_cast<deferred_call*>(block);
    call->x = x;
    call->routine = routine;
    call->selector = selector;
    call->count = count;
    call->atoms = reinterpret_cast<atom*>(static_cast<char*>(block) + sizeof(deferred_call));
    if (count > 0) std::memcpy(call->atoms, atoms, atom_bytes);
    call->next = incoming.load(std::memory_order_relaxed);
    while (!incoming.compare_exchange_weak(call->next, call, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    return nullptr;
}

void run_deferred() {
    take_incoming();
    while (!pending.empty()) {
        deferred_call* call = pending.front();
        pending.pop_front();
        call->routine(call->x, call->selector, call->count, call->atoms);
        std::free(call);
    }
}

void drop_deferred_for(const void* x) {
    take_incoming();
    for (auto it = pending.begin(); it != pending.end();) {
        if ((*it)->x == x) {
            std::free(*it);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

void idletask_install(idle_routine routine, void* argument) {
    if (!routine || host_thread_kind() != THREAD_MAIN) return;
    idle_tasks.emplace_back(routine, argument);
}

void run_idle_tasks() {
    // By index: a task may install another.
    for (size_t i = 0; i < idle_tasks.size(); ++i) idle_tasks[i].first(idle_tasks[i].second);
}

void quittask_install(quit_routine routine, void* argument) {
    if (!routine) return;
    std::lock_guard<std::mutex> lock(quit_mutex);
    quit_tasks.emplace_back(routine, argument);
}

void run_quit_tasks() {
    idle_tasks.clear();
    // Tasks installed by a task run too, after it.
    for (size_t i = 0;; ++i) {
        std::pair<quit_routine, void*> task;
        {
            std::lock_guard<std::mutex> lock(quit_mutex);
            if (i >= quit_tasks.size()) {
                quit_tasks.clear();
                return;
            }
            task = quit_tasks[i];
        }
        task.first(task.second);
    }
}

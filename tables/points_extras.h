// What a table's current points may be given on the main thread, once, from
// null: their band-limited copies and their 4-point records.
#pragma once

#include <atomic>

#include "records/shared.h"
#include "records/wavetable.h"

// Gives t's current points field (a pointer member of table_points) what
// build(points) makes when it is null yet; free gives back what another
// thread's store beat. The result goes on the record of the points it is
// made from, whatever an audio thread installs meanwhile; a refresh
// installed while it was made brings its own or none, and then it is made
// again. The points read stay alive meanwhile: only this thread frees
// replaced ones. Nothing when build gives null (memory ran out).
template <class T, class Build, class Free>
void points_give_once(wavetable* t, T* table_points::*field, Build build, Free free) {
    if (t == nullptr) return;
    for (int tries = 0; tries < 3; ++tries) {
        table_points* from = shared_load(t->current, std::memory_order_acquire);
        if (shared_load(from->*field, std::memory_order_acquire) == nullptr) {
            T* made = build(from);
            if (made == nullptr) return;
            T* none = nullptr;
            if (!std::atomic_ref<T*>(from->*field)
                     .compare_exchange_strong(none, made, std::memory_order_acq_rel)) {
                free(made);
            }
        }
        if (shared_load(t->current, std::memory_order_acquire) == from) return;
    }
}

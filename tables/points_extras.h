// What a table's points may be given on the main thread, once, from null:
// their band-limited copies and their 4-point records.
#pragma once

#include <atomic>

#include "records/shared.h"
#include "records/wavetable.h"

// Gives p's field (a pointer member of table_points) what build(p) makes when
// it is null yet; free gives back what another thread's store beat. p may be
// published already: audio threads read the field with acquire. False when
// build gives null (memory ran out).
template <class T, class Build, class Free>
bool points_give(table_points* p, T* table_points::*field, Build build, Free free) {
    if (shared_load(p->*field, std::memory_order_acquire) != nullptr) return true;
    T* made = build(p);
    if (made == nullptr) return false;
    T* none = nullptr;
    if (!std::atomic_ref<T*>(p->*field).compare_exchange_strong(none, made,
                                                                std::memory_order_acq_rel)) {
        free(made);
    }
    return true;
}

// The same for t's current points. The result goes on the record of the
// points it is made from, whatever an audio thread installs meanwhile; a
// refresh installed while it was made brings its own or none, and then it is
// made again. The points read stay alive meanwhile: only this thread frees
// replaced ones. Nothing when build gives null.
template <class T, class Build, class Free>
void points_give_once(wavetable* t, T* table_points::*field, Build build, Free free) {
    if (t == nullptr) return;
    for (int tries = 0; tries < 3; ++tries) {
        table_points* from = shared_load(t->current, std::memory_order_acquire);
        if (!points_give(from, field, build, free)) return;
        if (shared_load(t->current, std::memory_order_acquire) == from) return;
    }
}

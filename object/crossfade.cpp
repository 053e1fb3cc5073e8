// Top layer: the attribute "crossfade" and the fade between the table an
// instance played and the one a binding gives it.
//
// The main thread allocates the fade's record and its scratch vector (chain
// build, or the setter in the chain) and frees them only while no routine of
// the instance runs. The audio thread starts a fade when it takes a binding,
// keeping the binding record, which then holds the old table's reference (or
// the points a refresh replaced), and retires that record when the fade ends:
// it allocates, frees and waits for nothing. A binding prepared meanwhile
// waits in `prepared`, where a newer one replaces it, until the fade is over.
#include "object/crossfade.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/crossfade.h"
#include "records/shared.h"
#include "tables/binding.h"
#include "tables/handover.h"

namespace {

constexpr double longest_fade_ms = 1000.0;

table_fade* fade_new(int32_t capacity) {
    auto* f = static_cast<table_fade*>(sysmem_newptr(sizeof(table_fade)));
    if (f == nullptr) return nullptr;
    std::memset(static_cast<void*>(f), 0, sizeof(table_fade));
    f->scratch = static_cast<double*>(sysmem_newptr(int64_t{capacity} * int64_t{sizeof(double)}));
    if (f->scratch == nullptr) {
        sysmem_freeptr(f);
        return nullptr;
    }
    f->capacity = capacity;
    return f;
}

void fade_delete(table_fade* f) {
    if (f == nullptr) return;
    sysmem_freeptr(f->scratch);
    std::memset(static_cast<void*>(f), 0, sizeof(table_fade));
    sysmem_freeptr(f);
}

// The smallest shift s with 1 << s at least the vector size, so that the
// record keeps it in a byte; 31 for any size beyond 2^30.
uint8_t vector_shift_for(int32_t max_vector_size) {
    if (max_vector_size <= 1) return 0;
    const int width = std::bit_width(static_cast<uint32_t>(max_vector_size - 1));
    return static_cast<uint8_t>(width < 31 ? width : 31);
}

// Main thread: a record for the chain's vectors once a fade may be asked for.
void fade_make_ready(oscillator* x) {
    if (!(shared_load(x->crossfade) > 0.0) || shared_load(x->dsp_active) == 0) return;
    const int32_t capacity = x->vector_shift < 31 ? int32_t{1} << x->vector_shift : INT32_MAX;
    table_fade* f = shared_load(x->fade);
    if (f != nullptr && f->capacity >= capacity) return;
    // Only at a chain build can a record in place be replaced: no routine runs.
    if (f != nullptr) {
        shared_store(x->fade, static_cast<table_fade*>(nullptr));
        fade_delete(f);
    }
    shared_store(x->fade, fade_new(capacity), std::memory_order_release);
}

// The table the instance played before binding b, which now holds what it
// gave up; null when the binding changed nothing that is heard.
const wavetable* table_given_up(table_fade* f, const table_binding* b, const wavetable* now) {
    if (b->table == nullptr || now == nullptr) return nullptr;
    if (b->table != now) return b->table;
    if (!b->points_replaced || b->points == nullptr) return nullptr;
    // The same table with new points: the old ones, with their own count and
    // copies, which the record keeps.
    shared_store(f->old_points.current, b->points, std::memory_order_release);
    wavetable_mirror(&f->old_points, b->points);
    return &f->old_points;
}

}  // namespace

void fade_finish(table_fade* f) {
    table_binding* b = shared_exchange(f->holding, static_cast<table_binding*>(nullptr));
    if (b != nullptr) binding_retire(b);
}

int64_t crossfade_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count <= 0 || atoms == nullptr) return 0;
    const double ms = atom_getfloat(atoms);
    if (!(ms >= 0.0 && ms <= longest_fade_ms)) {
        object_error(x, "cannot set crossfade: it must be a number from 0 to 1000 ms");
        return -1;
    }
    shared_store(x->crossfade, ms);
    // In the chain, a record that the last build did not need.
    if (shared_load(x->fade) == nullptr) fade_make_ready(x);
    return 0;
}

void fade_chain_built(oscillator* x, int32_t max_vector_size) {
    fade_end_now(x);
    x->vector_shift = vector_shift_for(max_vector_size);
    fade_make_ready(x);
}

void fade_end_now(oscillator* x) {
    table_fade* f = shared_load(x->fade);
    if (f == nullptr) return;
    binding_dispose(shared_exchange(f->holding, static_cast<table_binding*>(nullptr)));
}

void fade_free(oscillator* x) {
    fade_end_now(x);
    fade_delete(shared_load(x->fade));
    shared_store(x->fade, static_cast<table_fade*>(nullptr));
}

table_fade* fade_running(const oscillator* x, int32_t count) {
    table_fade* f = shared_load(x->fade, std::memory_order_acquire);
    if (f == nullptr || shared_load(f->holding) == nullptr) return nullptr;
    if (count <= f->capacity) return f;
    // A vector longer than the chain announced: no room for the old table.
    fade_finish(f);
    return nullptr;
}

void fade_bind_pending(oscillator* x) {
    if (shared_load(x->prepared, std::memory_order_acquire) == nullptr) return;
    table_fade* f = shared_load(x->fade, std::memory_order_acquire);
    if (f != nullptr && shared_load(f->holding) != nullptr) return;  // waits for the fade's end
    const int64_t length =
        f != nullptr ? fade_length(shared_load(x->crossfade), shared_load(x->samplerate)) : 0;
    if (length == 0) {
        osc_bind_pending(x);
        return;
    }

    // The old state, as the instance leaves it; only this thread writes the
    // position in the chain.
    const double position = shared_load(x->position);
    table_binding* b = osc_bind_pending_kept(x);
    if (b == nullptr) return;
    const wavetable* now = shared_load(x->table);
    const wavetable* old = table_given_up(f, b, now);
    if (old == nullptr) {
        binding_retire(b);
        return;
    }
    oscillator& v = f->voice;
    v.table = const_cast<wavetable*>(old);
    // The rate changes only at a chain build, which ends a fade.
    v.samplerate = shared_load(x->samplerate);
    v.samplerate_inv = shared_load(x->samplerate_inv);
    // New points of the same count go on from the carried position, which is
    // the same point: equal points then fade to the very same samples.
    const table_points* from = wavetable_current(old);
    const table_points* to = wavetable_current(now);
    const bool same_count = old == &f->old_points && from->size == to->size;
    v.position = same_count ? shared_load(x->position) : position;
    f->size_ratio = from->size_real / to->size_real;
    f->length = length;
    f->done = 0;
    shared_store(f->holding, b);
}

void fade_reset(oscillator* x, double position) {
    if (table_fade* f = fade_running(x, 0)) f->voice.position = position;
}

// The playback-mode setters. Each stores its field at once; the audio thread
// reads it at its next routine call. Turning "antialias" on gives the tables
// the instance plays, or is about to play, their band-limited copies here,
// on the main thread; until they are there the instance plays the table.
// Turning "interpolation" to cubic gives them their 4-point records the same
// way; until they are there the instance reads the pairs.
#include "object/modes.h"

#include "records/symbols.h"
#include "records/shared.h"
#include "tables/bandlimit.h"
#include "tables/cache.h"
#include "tables/cubic.h"
#include "tables/handover.h"

namespace {

// The cosine has one harmonic: it needs no copies.
void add_copies_unless_default(wavetable* t) {
    if (t != nullptr && t != table_peek(no_buffer_symbol())) wavetable_add_copies(t);
}

// 0 or 1, as an integer or as a float that holds exactly that; -1 otherwise.
int64_t switch_value(const atom* a) {
    if (a->a_type == TYPE_INTEGER) {
        const int64_t v = atom_getlong(a);
        return v == 0 || v == 1 ? v : -1;
    }
    if (a->a_type == TYPE_FLOAT) {
        const double v = atom_getfloat(a);
        return v == 0.0 ? 0 : (v == 1.0 ? 1 : -1);
    }
    return -1;
}

// Calls give with the table x plays and with the one it is about to play,
// either of which may be null, and give_points with the refreshed points a
// prepared binding brings (or null): made before the mode was asked for,
// they would otherwise replace the points just given without their own.
template <class Give, class GivePoints>
void give_tables_of(oscillator* x, Give give, GivePoints give_points) {
    // Tables are released on this thread only, so both stay alive here.
    give(shared_load(x->table));
    // The audio thread rewrites a prepared record as it takes it, under the
    // guard; its table and points are read under the guard too, given to
    // after. The points stay alive: installed meanwhile or handed back, only
    // this thread frees them.
    wavetable* next = nullptr;
    table_points* refreshed = nullptr;
    {
        cache_guard guard(cache_guard::wait);
        if (const table_binding* b = shared_load(x->prepared, std::memory_order_acquire)) {
            next = b->table;
            refreshed = b->points;
        }
    }
    give_points(refreshed);
    give(next);
}

}  // namespace

void osc_add_copies(oscillator* x) {
    if (shared_load(x->antialias) == 0) return;
    give_tables_of(x, add_copies_unless_default, points_add_copies);
}

void osc_add_cubic(oscillator* x) {
    if (shared_load(x->interpolation) != sym_cubic) return;
    // A new instance holds the cosine only until its chain binds what it
    // selects, and that binding brings records of its own.
    const wavetable* unbound = shared_load(x->table_key) == nullptr ? shared_load(x->table) : nullptr;
    give_tables_of(
        x, [unbound](wavetable* t) {
            if (t != unbound) wavetable_add_cubic(t);
        },
        points_add_cubic);
}

int64_t antialias_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count < 1 || atoms == nullptr) return 0;
    const int64_t value = switch_value(atoms);
    if (value < 0) {
        object_error(x, "antialias must be 0 or 1");
        return -1;
    }
    // The first instance to ask for copies plans their transforms, once.
    if (value == 1) bandlimit_prepare();
    shared_store(x->antialias, value);
    osc_add_copies(x);
    return 0;
}

int64_t interpolation_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count < 1 || atoms == nullptr) return 0;
    symbol* s = atoms->a_type == TYPE_SYMBOL ? atom_getsym(atoms) : nullptr;
    if (s != sym_linear && s != sym_cubic) {
        object_error(x, "interpolation must be linear or cubic");
        return -1;
    }
    shared_store(x->interpolation, s);
    osc_add_cubic(x);
    return 0;
}

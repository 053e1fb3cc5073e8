// Top layer: frequency and phase, the attribute setters, "reset", and numbers
// at the inlets.
//
// Main thread. The setters write the parameters under the cache guard, so they
// never interleave with a binding; the audio routines read them once per call.
#include "object/param_messages.h"

#include <atomic>

#include "dsp/params.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "tables/cache.h"

namespace {

// The points of the table the setters convert for. Once the quit task has
// freed every table, instances may still point at theirs: they count as
// holding none.
const table_points* bound_table(const oscillator* x) {
    return table_cache != nullptr ? wavetable_current(shared_load(x->table)) : nullptr;
}

}  // namespace

int64_t frequency_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count <= 0 || atoms == nullptr) return 0;
    const double f = atom_getfloat(atoms);
    cache_guard guard(cache_guard::wait);
    shared_store(x->frequency, f);
    return frequency_apply(x, bound_table(x), f);
}

int64_t phase_attr_set(oscillator* x, attribute*, int64_t count, atom* atoms) {
    if (count <= 0 || atoms == nullptr) return 0;
    const double r = phase_reduce(atom_getfloat(atoms));
    cache_guard guard(cache_guard::wait);
    shared_store(x->phase, r);
    if (const table_points* t = bound_table(x)) shared_store(x->phase_offset, r * t->size_real);
    return 0;
}

void osc_reset(oscillator* x, double value) {
    const double r = phase_reduce(value);
    {
        cache_guard guard(cache_guard::wait);
        shared_store(x->phase, r);
        if (const table_points* t = bound_table(x)) {
            shared_store(x->phase_offset, r * t->size_real);
        }
    }
    if (shared_load(x->dsp_active) != 0) {
        // In the chain only the audio thread writes `position`: post the
        // value; the next routine call takes it before it reads the position.
        const uint32_t seq = shared_load(x->reset_seq);
        shared_store(x->reset_seq, seq + 1, std::memory_order_relaxed);
        shared_store(x->reset_position, r, std::memory_order_release);
        shared_store(x->reset_seq, seq + 2, std::memory_order_release);
    } else {
        shared_store(x->position, r);
    }
}

void osc_float(oscillator* x, double value) {
    symbol* attr = proxy_getinlet(&x->header.z_ob) == 0 ? sym_frequency : sym_phase;
    object_attr_setfloat(x, attr, value);
}

void osc_int(oscillator* x, int64_t value) {
    // The message carries a 32-bit integer: its low 32 bits, signed.
    osc_float(x, static_cast<double>(static_cast<int32_t>(value)));
}

// Frequency and phase: the attribute setters, "reset", and numbers at the inlets.
//
// Main thread, except frequency_apply, which a binding also runs on the audio
// thread. The setters write the parameters under the cache guard, so they
// never interleave with a binding; the audio routines read them once per call.
#include "dsp/params.h"

#include <atomic>
#include <cmath>

#include "dsp/kernels.h"
#include "object/module.h"
#include "object/shared.h"
#include "tables/cache.h"

namespace {

// The rate fields are set together; a rate is usable when half of it is a
// positive finite number and its reciprocal is finite as well.
bool rate_is_valid(const oscillator* x) {
    const double nyquist = shared_load(x->nyquist);
    const double inv = shared_load(x->samplerate_inv);
    return nyquist > 0.0 && std::isfinite(nyquist) && std::isfinite(inv);
}

// The table the setters convert for. Once the quit task has freed every
// table, instances may still point at theirs: they count as holding none.
wavetable* bound_table(const oscillator* x) {
    return table_cache != nullptr ? shared_load(x->table) : nullptr;
}

}  // namespace

double phase_reduce(double turns) {
    if (!std::isfinite(turns)) return 0.0;
    double r = std::fmod(turns, 1.0);
    if (r < 0.0) {
        r += 1.0;
        // A remainder just below 0 rounds up to 1.0, which is the phase 0.
        if (r >= 1.0) r = 0.0;
    }
    // fmod keeps the sign of a negative zero; the attribute reads back 0.
    return r == 0.0 ? 0.0 : r;
}

int64_t frequency_apply(oscillator* x, wavetable* t, double f) {
    if (t == nullptr) {
        shared_store(x->increment, 0.0);
        return 0;
    }
    const double size_real = t->size_real;
    // From the rate on, the product with the size would round away what
    // decides the alias: the exact remainder first, as for a signal.
    const double heard = frequency_reduce(f, shared_load(x->samplerate));
    double increment = (heard * size_real) * shared_load(x->samplerate_inv);
    if (!rate_is_valid(x)) {
        object_error(x, "cannot set frequency: sample rate is invalid");
        shared_store(x->increment, 0.0);
        return -1;
    }
    if (!std::isfinite(f)) {
        object_error(x, "cannot set frequency: number is not finite");
        shared_store(x->increment, 0.0);
        return -1;
    }
    // Fold above the Nyquist frequency, modulo the table size: the increment
    // negated, which plays forwards at the alias frequency. The reduced
    // frequency stays below 2 * nyquist: at most one fold.
    const double nyquist = shared_load(x->nyquist);
    double m = heard;
    int k = 0;
    while (m > nyquist) {
        ++k;
        increment = (k % 2 == 1) ? std::fmod(size_real - increment, size_real)
                                 : std::fmod(size_real + increment, size_real);
        m -= nyquist;
    }
    // Within one table (a frequency just below the rate may round to a whole
    // one), so that positions move by less than a table a sample.
    if (!(std::fabs(increment) < size_real)) increment = std::fmod(increment, size_real);
    shared_store(x->increment, increment);
    return 0;
}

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
    if (const wavetable* t = bound_table(x)) shared_store(x->phase_offset, r * t->size_real);
    return 0;
}

void osc_reset(oscillator* x, double value) {
    const double r = phase_reduce(value);
    {
        cache_guard guard(cache_guard::wait);
        shared_store(x->phase, r);
        if (const wavetable* t = bound_table(x)) {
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

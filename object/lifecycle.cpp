// Top layer: creation and destruction of "orvix~" instances. Main thread.
//
// A new instance holds one reference on default_table that is never recorded
// in `table_key` and never released: only the quit task frees that table.
#include "object/lifecycle.h"

#include <algorithm>
#include <cstdint>

#include "object/arguments.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"

namespace {

// The host's attribute-argument routines count atoms in 16 bits.
int16_t host_count(int64_t count) {
    return static_cast<int16_t>(std::clamp<int64_t>(count, 0, INT16_MAX));
}

}  // namespace

oscillator* osc_new(symbol*, int64_t count, atom* atoms) {
    auto* x = static_cast<oscillator*>(object_alloc(osc_class));
    if (!x) return nullptr;  // the host reports the failed creation
    if (!atoms) count = 0;
    const int16_t all = host_count(count);
    const int64_t n = std::clamp<int64_t>(attr_args_offset(all, atoms), 0, all);

    // Not yet in any chain: nothing reads the record concurrently.
    x->buffer = no_buffer_symbol();
    x->interpolation = sym_linear;
    x->table = table_acquire(no_buffer_symbol());
    object_attr_setdisabled(x, gensym("buffer_sizeinsamps"), 1);
    object_attr_setdisabled(x, gensym("buffer_offset"), 1);

    const double rate = static_cast<double>(sys_getsr());
    x->samplerate = rate;
    x->samplerate_inv = 1.0 / rate;
    x->nyquist = rate * 0.5;

    z_dsp_setup(&x->header, 2);  // frequency, then phase
    outlet_new(x, "signal");

    if (n > 0) osc_apply_arguments(x, n, atoms);
    // Attribute pairs come last, so they win over positional values.
    attr_args_process(x, all, atoms);
    return x;
}

void osc_free(oscillator* x) {
    // Out of audio processing first: no routine can bind while we release.
    z_dsp_free(&x->header);
    osc_drop_pending(x);
    symbol* key = shared_load(x->table_key);
    if (key) table_release(key);
}

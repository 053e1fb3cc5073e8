// Top layer: joining the audio chain ("dsp64") and leaving it ("dspstate" 0).
//
// Main thread, while no routine of the instance runs: the host builds the
// chain with audio stopped, so the rate fields, `dsp_active` and the reset
// hand-over can be set here without racing the audio thread.
#include "object/setup.h"

#include "dsp/params.h"
#include "object/crossfade.h"
#include "object/routines.h"
#include "records/shared.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tables/handover.h"

namespace {

perform_routine choose_routine(const int16_t* connected, int32_t max_vector_size) {
    const bool frequency_signal = connected != nullptr && connected[0] != 0;
    const bool phase_signal = connected != nullptr && connected[1] != 0;
    if (frequency_signal && phase_signal) return perform_host_form<perform_freq_phase_signals>;
    if (frequency_signal) return perform_host_form<perform_freq_signal>;
    if (phase_signal) return perform_host_form<perform_phase_signal>;
    if (max_vector_size > 3) return perform_host_form<perform_unrolled4>;
    return perform_host_form<perform_scalar>;
}

}  // namespace

void osc_dsp64(oscillator* x, dsp_chain* chain, int16_t* connected, double samplerate,
               int32_t max_vector_size, int64_t) {
    shared_store(x->dsp_active, int8_t{1});
    fade_chain_built(x, max_vector_size);
    // The chain restarts the phase; a reset posted before it is superseded.
    shared_store(x->position, 0.0);
    shared_store(x->reset_taken, shared_load(x->reset_seq, std::memory_order_acquire));
    osc_bind(x, shared_load(x->buffer));

    const double current = shared_load(x->samplerate);
    if (samplerate < current || samplerate > current) {
        shared_store(x->samplerate, samplerate);
        shared_store(x->samplerate_inv, 1.0 / samplerate);
        shared_store(x->nyquist, samplerate * 0.5);
        cache_guard guard(cache_guard::wait);
        frequency_apply(x, wavetable_current(shared_load(x->table)), shared_load(x->frequency));
    }

    dsp_add64(chain, x, choose_routine(connected, max_vector_size), 0, nullptr);
}

void osc_dspstate(oscillator* x, int32_t state) {
    if (state != 0) return;
    {
        // Should a routine still run, it cannot bind meanwhile.
        cache_guard guard(cache_guard::wait);
        osc_drop_pending(x);
        fade_end_now(x);
        table_release(shared_load(x->table_key));
        shared_store(x->table_key, static_cast<symbol*>(nullptr));
        shared_store(x->table, static_cast<wavetable*>(nullptr));
        shared_store(x->dsp_active, int8_t{0});
    }
    binding_collect();
}

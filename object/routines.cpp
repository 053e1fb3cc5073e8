// Top layer: the five audio routines the host calls. Audio thread.
//
// The entry is the same for every routine and comes before its loop: nothing
// at all for a disabled instance, then a "reset" posted from the main thread,
// then a binding the main thread prepared (tables/binding.h), taken in
// bounded time without allocating, then a refresh left on the table by an
// instance that let go of it, then a refit when another instance's refresh
// changed the shared table's point count. While a crossfade runs
// (object/crossfade.h) the loop runs twice, for the old table into the
// fade's scratch and for the new one into the outlet, and the two are mixed.
// The old pass comes first: the outlet may share memory with an inlet, so
// both passes read the inputs before the outlet is written.
#include "object/routines.h"

#include <atomic>

#include "dsp/perform.h"
#include "dsp/routine_entry.h"
#include "object/crossfade.h"
#include "records/shared.h"
#include "records/wavetable.h"
#include "tables/binding.h"

namespace {

// A "reset" posted while in the chain: taken when the mailbox was not being
// written and holds a value this thread has not taken yet.
void take_reset(oscillator* x) {
    const uint32_t seq = shared_load(x->reset_seq, std::memory_order_acquire);
    if ((seq & 1u) != 0 || seq == shared_load(x->reset_taken)) return;
    const double value = shared_load(x->reset_position, std::memory_order_acquire);
    if (shared_load(x->reset_seq, std::memory_order_relaxed) != seq) return;
    shared_store(x->position, value);
    shared_store(x->reset_taken, seq);
    fade_reset(x, value);
}

// False when the call has nothing to do: no output vector, or the instance
// is disabled and nothing may be written or changed.
bool routine_enter(oscillator* x, double** outs, int32_t out_count) {
    if (vector_at(outs, out_count, 0) == nullptr) return false;
    if (shared_load(x->header.z_disabled) != 0) return false;
    take_reset(x);
    fade_bind_pending(x);
    // A refresh whose requester let go of it before it was taken, or another
    // holder's refresh that gave the table another point count.
    const wavetable* t = shared_load(x->table);
    if (t != nullptr && (shared_load(t->refresh) != nullptr ||
                         wavetable_current(t)->size != shared_load(x->fitted_size))) {
        osc_refit(x);
    }
    return true;
}

typedef void (*loop_routine)(oscillator*, double**, int32_t, double**, int32_t, int32_t);

template <loop_routine loop>
[[gnu::noinline]] void perform_fading(oscillator* x, table_fade* f, double** ins,
                                      int32_t in_count, double** outs, int32_t count) {
    fade_voice_follow(f, x);
    double* old_outs[1] = {f->scratch};
    loop(&f->voice, ins, in_count, old_outs, 1, count);
    loop(x, ins, in_count, outs, 1, count);
    fade_mix_into(f, outs[0], count);
}

template <loop_routine loop>
void perform(oscillator* x, double** ins, int32_t in_count, double** outs, int32_t out_count,
             int32_t count) {
    if (!routine_enter(x, outs, out_count)) return;
    table_fade* f = fade_running(x, count);
    if (f != nullptr && count > 0) [[unlikely]] {
        perform_fading<loop>(x, f, ins, in_count, outs, count);
        return;
    }
    loop(x, ins, in_count, outs, out_count, count);
}

}  // namespace

void perform_scalar(oscillator* x, dsp_chain*, double** ins, int32_t in_count, double** outs,
                    int32_t out_count, int32_t count, int64_t, void*) {
    perform<play_scalar>(x, ins, in_count, outs, out_count, count);
}

void perform_unrolled4(oscillator* x, dsp_chain*, double** ins, int32_t in_count,
                       double** outs, int32_t out_count, int32_t count, int64_t, void*) {
    perform<play_unrolled4>(x, ins, in_count, outs, out_count, count);
}

void perform_freq_signal(oscillator* x, dsp_chain*, double** ins, int32_t in_count,
                         double** outs, int32_t out_count, int32_t count, int64_t, void*) {
    perform<play_freq_signal>(x, ins, in_count, outs, out_count, count);
}

void perform_freq_phase_signals(oscillator* x, dsp_chain*, double** ins, int32_t in_count,
                                double** outs, int32_t out_count, int32_t count, int64_t,
                                void*) {
    perform<play_freq_phase_signals>(x, ins, in_count, outs, out_count, count);
}

void perform_phase_signal(oscillator* x, dsp_chain*, double** ins, int32_t in_count,
                          double** outs, int32_t out_count, int32_t count, int64_t, void*) {
    perform<play_phase_signal>(x, ins, in_count, outs, out_count, count);
}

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
// both passes read the inputs before the outlet is written. Where the two
// tables have one count and play at the same positions, every routine's
// loop reads both at once and mixes as it stores (dsp/perform.h says where);
// the one-by-one loop and the lookup at frequency 0 do so for two counts
// too, each table at its own positions.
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

// A refresh whose requester let go of it before it was taken, or another
// holder's refresh that gave the table another point count.
inline bool refit_due(const oscillator* x, const wavetable* t, const table_points* current) {
    return shared_load(t->refresh) != nullptr ||
           current->size != shared_load(x->fitted_size);
}

// Whether the entry has nothing to do before the loop: no reset posted, no
// binding prepared, no fade running. Each is a rare case; the common call
// tests them together, and an instance with a fade record ready but no fade
// running also tests its record.
inline bool nothing_posted(const oscillator* x) {
    const auto word = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    if ((shared_load(x->reset_seq) ^ shared_load(x->reset_taken)) != 0) return false;
    // One read of the binding: a second could find it gone and then read the
    // record of a fade there is none of.
    const auto* prepared = shared_load(x->prepared);
    const table_fade* f = shared_load(x->fade, std::memory_order_acquire);
    if ((word(prepared) | word(f)) == 0) [[likely]] return true;
    return prepared == nullptr && shared_load(f->holding) == nullptr;
}

// The common call: nothing posted, and a table t that neither holds a
// refresh left on it nor needs a refit of p, its points now. Otherwise the
// full entry runs (as it does without a table).
[[gnu::always_inline]] inline bool entry_quiet(const oscillator* x, const wavetable* t,
                                               const table_points** p) {
    if (t == nullptr || !nothing_posted(x)) return false;
    *p = shared_load(t->current, std::memory_order_acquire);
    return !refit_due(x, t, *p);
}

// A quiet call straight to its loop on the points the entry's checks read:
// plain(p) without a playback mode, in_mode(p) with one. False when the full
// entry has to run.
template <class Plain, class InMode>
[[gnu::always_inline]] inline bool play_if_quiet(const oscillator* x, Plain plain,
                                                 InMode in_mode) {
    const table_points* p = nullptr;
    if (!entry_quiet(x, shared_load(x->table), &p)) [[unlikely]] return false;
    if (!playback_mode_wanted(x)) [[likely]] {
        plain(p);
    } else {
        in_mode(p);
    }
    return true;
}

// The entry in full, once the output is there and the instance enabled.
[[gnu::noinline]] void routine_enter_full(oscillator* x) {
    take_reset(x);
    fade_bind_pending(x);
    const wavetable* t = shared_load(x->table);
    if (t != nullptr && refit_due(x, t, wavetable_current(t))) osc_refit(x);
}

// The output vector, or null when the call has nothing to do: no output
// vector, or the instance is disabled and nothing may be written or changed.
inline double* routine_output(const oscillator* x, double** outs, int32_t out_count) {
    double* out = vector_at(outs, out_count, 0);
    if (out == nullptr || shared_load(x->header.z_disabled) != 0) return nullptr;
    return out;
}

// The running fade when it is all the entry has to do: nothing else posted,
// and a table that holds no refresh left on it and needs no refit. Null
// otherwise, and then the full entry runs.
[[gnu::always_inline]] inline table_fade* fade_alone(const oscillator* x, int32_t count) {
    table_fade* f = shared_load(x->fade, std::memory_order_acquire);
    if (f == nullptr || shared_load(f->holding) == nullptr) return nullptr;
    if (count <= 0 || count > f->capacity) return nullptr;
    if ((shared_load(x->reset_seq) ^ shared_load(x->reset_taken)) != 0 ||
        shared_load(x->prepared) != nullptr) {
        return nullptr;
    }
    const wavetable* t = shared_load(x->table);
    if (t == nullptr || refit_due(x, t, shared_load(t->current, std::memory_order_acquire))) {
        return nullptr;
    }
    return f;
}

typedef void (*loop_routine)(oscillator*, double**, int32_t, double**, int32_t, int32_t);
// A loop that reads both tables of a fade at once where it can
// (dsp/perform.h).
typedef bool (*lockstep_routine)(oscillator*, oscillator*, double**, int32_t, double*, int32_t,
                                 const fade_span&);

// For a routine without one: always the two passes.
inline bool two_passes(oscillator*, oscillator*, double**, int32_t, double*, int32_t,
                       const fade_span&) {
    return false;
}

// Both tables read at once where the loop can; otherwise the old table's
// pass into the fade's scratch, the new one's into the outlet, and the mix.
template <loop_routine loop, lockstep_routine lockstep>
[[gnu::always_inline]] inline void perform_fading(oscillator* x, table_fade* f, double** ins,
                                                  int32_t in_count, double** outs,
                                                  int32_t count) {
    fade_voice_follow(f, x);
    fade_span span;
    if (fade_covers(f, count, &span) &&
        lockstep(x, &f->voice, ins, in_count, outs[0], count, span)) {
        fade_advance(f, count);
        return;
    }
    double* old_outs[1] = {f->scratch};
    loop(&f->voice, ins, in_count, old_outs, 1, count);
    loop(x, ins, in_count, outs, 1, count);
    fade_mix_into(f, outs[0], count);
}

// The call after the full entry, or a running fade's call straight away.
template <loop_routine loop, lockstep_routine lockstep = two_passes>
[[gnu::noinline]] void perform_entered(oscillator* x, double** ins, int32_t in_count,
                                       double** outs, int32_t out_count, int32_t count) {
    if (table_fade* f = fade_alone(x, count)) [[likely]] {
        perform_fading<loop, lockstep>(x, f, ins, in_count, outs, count);
        return;
    }
    routine_enter_full(x);
    table_fade* f = fade_running(x, count);
    if (f != nullptr && count > 0) [[unlikely]] {
        perform_fading<loop, lockstep>(x, f, ins, in_count, outs, count);
        return;
    }
    loop(x, ins, in_count, outs, out_count, count);
}

template <loop_routine loop, lockstep_routine lockstep = two_passes>
void perform(oscillator* x, double** ins, int32_t in_count, double** outs, int32_t out_count,
             int32_t count) {
    if (routine_output(x, outs, out_count) == nullptr) return;
    const table_points* p = nullptr;
    if (entry_quiet(x, shared_load(x->table), &p)) [[likely]] {
        loop(x, ins, in_count, outs, out_count, count);
        return;
    }
    perform_entered<loop, lockstep>(x, ins, in_count, outs, out_count, count);
}

// The unrolled loop reads no inputs: its full entry needs no more than this,
// which leaves the quiet check before it registers to spare.
[[gnu::noinline]] void perform_unrolled4_entered(oscillator* x, double** outs, int32_t out_count,
                                                 int32_t count) {
    perform_entered<play_unrolled4, play_unrolled4_lockstep>(x, nullptr, 0, outs, out_count,
                                                          count);
}

// Out of line, so that the quiet call without a mode keeps its registers.
[[gnu::noinline]] void perform_unrolled4_in_mode(oscillator* x, const table_points* p,
                                                 double* out, int32_t count) {
    if (!play_points_in_mode(x, p, out, count)) play_unrolled4_plain(x, p, out, count);
}

}  // namespace

void perform_scalar(oscillator* x, dsp_chain*, double** ins, int32_t in_count, double** outs,
                    int32_t out_count, int32_t count, int64_t, void*) {
    perform<play_scalar, play_scalar_lockstep>(x, ins, in_count, outs, out_count, count);
}

void perform_unrolled4(oscillator* x, dsp_chain*, double**, int32_t, double** outs,
                       int32_t out_count, int32_t count, int64_t, void*) {
    // The number bank's routine: a quiet call goes from the entry's checks
    // straight to the loop on the points they read (in a playback mode,
    // through a call of its own).
    double* out = routine_output(x, outs, out_count);
    if (out == nullptr) return;
    const bool quiet = play_if_quiet(
        x, [&](const table_points* p) { play_unrolled4_plain(x, p, out, count); },
        [&](const table_points* p) { perform_unrolled4_in_mode(x, p, out, count); });
    if (!quiet) perform_unrolled4_entered(x, outs, out_count, count);
}

void perform_freq_signal(oscillator* x, dsp_chain*, double** ins, int32_t in_count,
                         double** outs, int32_t out_count, int32_t count, int64_t, void*) {
    // The signal-driven bank's routine: a quiet call goes from the entry's
    // checks straight to the loop on the points they read, as the number
    // bank's (in a playback mode too).
    double* out = routine_output(x, outs, out_count);
    if (out == nullptr) return;
    const double* freq_in = vector_at(ins, in_count, 0);
    if (freq_in != nullptr &&
        play_if_quiet(
            x, [&](const table_points* p) { play_freq_signal_plain(x, p, freq_in, out, count); },
            [&](const table_points* p) { play_freq_signal_points(x, p, freq_in, out, count); }))
        [[likely]] {
        return;
    }
    perform_entered<play_freq_signal, play_freq_signal_lockstep>(x, ins, in_count, outs,
                                                             out_count, count);
}

void perform_freq_phase_signals(oscillator* x, dsp_chain*, double** ins, int32_t in_count,
                                double** outs, int32_t out_count, int32_t count, int64_t,
                                void*) {
    perform<play_freq_phase_signals, play_freq_phase_signals_lockstep>(x, ins, in_count, outs,
                                                                       out_count, count);
}

void perform_phase_signal(oscillator* x, dsp_chain*, double** ins, int32_t in_count,
                          double** outs, int32_t out_count, int32_t count, int64_t, void*) {
    perform<play_phase_signal, play_phase_signal_both>(x, ins, in_count, outs, out_count,
                                                           count);
}

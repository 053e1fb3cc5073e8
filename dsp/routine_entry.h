// DSP layer: what every audio loop does around itself once the routine's
// entry has run (object/routines.h): the bound table, silence where nothing
// can be played, and for the loops without signals the start, the loop and
// the position written back. Inline, so that a loop built for any path takes
// them in. Audio thread.
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/kernels.h"
#include "dsp/lookup.h"
#include "dsp/perform_modes.h"
#include "records/oscillator.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "records/wavetable.h"

inline double* vector_at(double** vectors, int32_t vector_count, int32_t index) {
    return (vectors != nullptr && index < vector_count) ? vectors[index] : nullptr;
}

inline void write_zeros(double* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n) out[n] = 0.0;
}

// The points of the bound table, which the whole call reads (another audio
// thread may install a sharer's refresh meanwhile). Null when the call has
// nothing more to do: there is no output, or there is no table or a signal
// it needs is missing (silence written).
inline const table_points* begin_call(oscillator* x, double* out, int32_t count,
                                      bool have_inputs) {
    if (out == nullptr) return nullptr;
    const table_points* t = wavetable_current(shared_load(x->table));
    if (t == nullptr || !have_inputs) {
        write_zeros(out, count);
        return nullptr;
    }
    return t;
}

// The frequency the routine played last, unless a setter stored another
// value during the call: then the setter's value stays.
inline void store_last_frequency(oscillator* x, double started_with, double last) {
    // A non-number in the signal spoils its call only: the attribute keeps the
    // last frequency that was one, so a later chain without the signal plays.
    if (!std::isfinite(last)) return;
    // The same bits as at the start (a signal that holds still): there is
    // nothing to store, and the exchange, a locked instruction, would wait
    // for the call's stores to drain.
    if (std::bit_cast<uint64_t>(last) == std::bit_cast<uint64_t>(started_with)) return;
    std::atomic_ref<double>(x->frequency).compare_exchange_strong(started_with, last,
                                                                 std::memory_order_relaxed);
}

// One step into the table, no loop: a position more than one table size out
// stays out, and the lookup reduces its index all the same.
inline double wrap_at_entry(double p, double size_real) {
    if (p >= size_real) return p - size_real;
    if (!(p >= 0.0)) return p + size_real;
    return p;
}

// Whether x may play in a playback mode this call. False in the common case,
// where playback_mode_now would find nothing requested; spares its call.
inline bool playback_mode_wanted(const oscillator* x) {
    return shared_load(x->antialias) != 0 || shared_load(x->interpolation) == sym_cubic;
}

// The two routines' loops without signals nor a playback mode, on the points
// t that begin_call gave for out: the increment from the start wrapped at
// entry, through loop(view, start, inc, out, count), which returns the
// position it ends at.
template <class Loop>
[[gnu::always_inline]] inline void play_points_plain(oscillator* x, const table_points* t,
                                                     double* out, int32_t count, Loop loop) {
    const double inc = shared_load(x->increment);
    const double off = shared_load(x->phase_offset);
    const double start = wrap_at_entry(off + shared_load(x->position), t->size_real);
    const double p = with_table_view(t, loop, start, inc, out, count);
    shared_store(x->position, position_sanitize(p - off));
}

// The frequency-signal routine's loop without a playback mode, on the view
// of the points that begin_call gave for out: from the start wrapped at
// entry, loop(view, start, sr, k, freq_in, out, count, &f) returns the
// position it ends at (the view follows the position from the start) and
// sets f to the last frequency; both are written back.
template <class Index, class Loop>
[[gnu::always_inline]] inline void play_freq_signal_on(oscillator* x, table_view<Index> t,
                                                       const double* freq_in, double* out,
                                                       int32_t count, Loop loop) {
    const double sr = shared_load(x->samplerate);
    const double k = t.size_real * shared_load(x->samplerate_inv);
    const double frequency_before = shared_load(x->frequency);
    const double off = shared_load(x->phase_offset);
    const double start = wrap_at_entry(off + shared_load(x->position), t.size_real);
    if (count <= 0) {
        shared_store(x->position, position_sanitize(start - off));
        return;
    }
    double f = 0.0;
    const double p = loop(following_from(t, start), start, sr, k, freq_in, out, count, &f);
    store_last_frequency(x, frequency_before, f);
    shared_store(x->position, position_sanitize(p - off));
}

// The playback modes' loop for the two routines without signals, when x
// asks for one this call: false when there is none (nothing written).
inline bool play_points_in_mode(oscillator* x, const table_points* t, double* out,
                                int32_t count) {
    if (!playback_mode_wanted(x)) [[likely]] return false;
    const playback_mode m = playback_mode_now(x, t);
    if (!m.requested()) return false;
    modes_without_signals(x, t, m, out, count);
    return true;
}

// The same from the routine's vectors, the modes included.
template <class Loop>
[[gnu::always_inline]] inline void play_without_signals(oscillator* x, double** outs,
                                                           int32_t out_count, int32_t count,
                                                           Loop loop) {
    double* out = vector_at(outs, out_count, 0);
    const table_points* t = begin_call(x, out, count, true);
    if (t == nullptr || play_points_in_mode(x, t, out, count)) return;
    play_points_plain(x, t, out, count, loop);
}

// The unrolled routine's loop: whole groups of four lanes from p0 through
// lanes(view, p0, inc, out, groups), which returns lane 0 after them; a count
// that is no multiple of four has the rest one by one from lane 0.
template <class Index, class Lanes>
[[gnu::always_inline]] inline double unrolled4_loop(table_view<Index> t, double p0, double inc,
                                                    double* out, int32_t count, Lanes lanes) {
    const int32_t groups = count > 0 ? count / 4 : 0;
    const double lane0 = lanes(t, p0, inc, out, groups);
    const int32_t rest = count > 0 ? count - 4 * groups : 0;
    if (rest == 0) return lane0;
    return kernel_scalar(t, lane0, inc, out + 4 * groups, rest);
}

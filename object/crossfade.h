// Top layer: the attribute "crossfade" and the fade from the table an
// instance played to the one a binding gives it (records/fade.h).
#pragma once

#include <cstdint>

#include "dsp/crossfade.h"
#include "records/fade.h"
#include "records/shared.h"
#include "records/oscillator.h"

// Main thread. Refuses, with a log line and nothing changed, a value below 0,
// above 1000 or not finite.
int64_t crossfade_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);

// Main thread, no routine of x running (chain build): ends a fade at once and
// makes the fade's record ready for vectors of max_vector_size.
void fade_chain_built(oscillator* x, int32_t max_vector_size);
// Main thread, no routine of x taking a binding: ends a fade at once.
void fade_end_now(oscillator* x);
// Main thread, at destruction: the fade's record goes too.
void fade_free(oscillator* x);

// Audio thread, at a routine's entry: takes a prepared binding, fading to it
// when the attribute asks for a fade and the table or its points change.
// During a fade a prepared binding waits for the fade to end.
void fade_bind_pending(oscillator* x);
// Audio thread: the running fade, or null. A fade meeting a vector longer
// than its scratch ends at once.
table_fade* fade_running(const oscillator* x, int32_t count);
// Audio thread: a "reset" taken during a fade moves the old table as well.
void fade_reset(oscillator* x, double position);
// Audio thread: the fade is over; its record goes back to the main thread.
void fade_finish(table_fade* f);

// Audio thread: the instance's parameters for the old table, before its loop.
inline void fade_voice_follow(table_fade* f, const oscillator* x) {
    oscillator& v = f->voice;
    v.frequency = shared_load(x->frequency);
    // The increment is the frequency's on the new table: the same speed in
    // turns on the old one.
    v.increment = shared_load(x->increment) * f->size_ratio;
    v.phase = shared_load(x->phase);
    v.phase_offset = wavetable_current(v.table)->size_real * v.phase;
    v.antialias = shared_load(x->antialias);
    v.interpolation = shared_load(x->interpolation);
}

// Audio thread, once the new state has played count samples into out (and
// the old state into the fade's scratch): mixes them and ends the fade when
// its last sample is out.
inline void fade_mix_into(table_fade* f, double* out, int32_t count) {
    f->done += fade_mix(out, f->scratch, count, f->done, f->length);
    if (f->done >= f->length) fade_finish(f);
}

// Audio thread: whether the fade's samples left cover all count (at least 1)
// of this vector, and then *span for a loop that reads both tables at once.
inline bool fade_covers(const table_fade* f, int32_t count, fade_span* span) {
    if (f->length - f->done < count) return false;
    *span = {f->scratch, static_cast<double>(f->done + 1),
             1.0 / static_cast<double>(f->length + 1)};
    return true;
}

// Audio thread: count samples mixed by the loop.
inline void fade_advance(table_fade* f, int32_t count) {
    f->done += count;
    if (f->done >= f->length) fade_finish(f);
}

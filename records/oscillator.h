// Bottom layer: the instance record of "orvix~", one per object.
//
// Units: frequency in Hz; phase in turns; increment, phase_offset and position
// in table positions (one period is `size` positions of the table in use).
// The host owns the record (object_alloc, zero-filled); the instance owns only
// its counted reference on the table cached under `table_key`.
//
// Sharing between the main thread and the audio thread. The audio thread never
// waits, allocates, frees or does work that grows with a table; the main
// thread waits at most for one bounded binding on the audio thread. Fields
// that both threads touch while audio runs go through records/shared.h
// (relaxed std::atomic_ref unless an order is named).
// - Selection: the request handler (main thread) alone writes `buffer`,
//   `buffer_offset` and `buffer_sizeinsamps`, and in the chain it prepares the
//   binding at once (tables/binding.h): key, cache lookup, building the table
//   or reading refreshed points, all on the main thread. It consumes
//   `reload_pending` there and publishes the prepared record in `prepared`.
//   The audio thread takes the record with an exchange at a routine's entry,
//   swaps `table` and `table_key`, re-applies the frequency, carries the
//   position over and hands the record, now holding what the instance gave
//   up, back on the retire list (tables/handover.h). A newer request
//   replaces a record not taken yet; one that meets a busy buffer waits on
//   the main thread (`waiting`) and is prepared again at its next turn; a
//   chain build takes a record still there before it binds: none is lost.
// - Refit: a refresh may give a shared table another point count. The
//   binding that brings it in fits its own instance; every other holder
//   finds the count of `table`'s current points (records/wavetable.h)
//   differing from `fitted_size` at its next routine call and fits itself as
//   a binding would (under the cache guard). A routine call reads the table's
//   current points once and plays that one set throughout.
// - Let go of: a record replaced before it was taken, or dropped because the
//   instance leaves, still brings its refresh to the other holders: the main
//   thread leaves it on the table (`wavetable::refresh`), and the next call
//   of any holder installs it with the refit.
// - Cache guard (tables/cache.h): the audio thread's binding and the
//   parameter setters, which write `frequency`, `increment`, `phase` and
//   `phase_offset` and read `table`, hold it, so neither sees the other half
//   done. The audio thread only tries it and binds at a later call when it is
//   busy. Routines read the parameters once per call, so a change made
//   during a call takes effect at the next. The frequency-signal routines
//   store their last frequency by compare-exchange against the value they
//   started from: a setter that ran during the call wins.
// - Position: while `dsp_active` is 1 only the audio thread writes `position`.
//   "reset" then posts its value in the mailbox `reset_position` (seqlock
//   `reset_seq`), which the next routine call takes before it reads
//   `position`; the call's own write-back therefore never overwrites a reset.
//   Out of the chain "reset" writes `position` itself.
// - `samplerate`, `samplerate_inv`, `nyquist` and `dsp_active` change on the
//   main thread only while no routine of the instance runs (creation, chain
//   build, "dspstate"); the host's chain hand-over orders those writes.
// - Crossfade (records/fade.h): the main thread allocates `fade` (chain build,
//   or the setter in the chain) and frees it only while no routine runs; a
//   running fade belongs to the audio thread until it ends, or until a chain
//   build or "dspstate" 0 ends it.
#pragma once

#include <cstdint>

#include "host/host.h"

struct wavetable;
struct table_binding;
struct table_fade;

struct oscillator {
    signal_object header;       // the host's; routines read only its disable flag
    double samplerate;          // Hz
    double samplerate_inv;      // seconds per sample
    double nyquist;             // Hz
    double frequency;           // attribute "frequency", Hz
    double increment;           // positions per sample for the scalar frequency
    double phase;               // attribute "phase", turns, in [0, 1)
    double phase_offset;        // phase * size_real of the table in use
    double position;            // running position, without any phase offset
    int64_t buffer_offset;      // attribute "buffer_offset": first sample of the window
    int64_t buffer_sizeinsamps; // attribute "buffer_sizeinsamps": requested point count
    symbol* buffer;             // attribute "buffer": a buffer name or no_buffer_symbol
    symbol* table_key;          // key of the counted table reference, or null
    wavetable* table;           // the table the routines read, or null
    int32_t fitted_size;        // the table size increment, phase_offset and position are for
    // Flags of 0 and 1, a byte each (the main thread's own two share one),
    // so that they and vector_shift share a word with fitted_size.
    int8_t dsp_active;          // 1 from "dsp64" until "dspstate" 0
    int8_t reload_pending;      // a request arrived; a binding that finds its table refreshes it
    uint8_t waiting : 1;        // main thread: 1 while on the list of waiting_next
    uint8_t unreported : 1;     // main thread: the last request's fall-back is yet to be said
    uint8_t vector_shift;       // the chain's largest vector is at most 1 << this: a fade's scratch

    // Hand-over between the threads (see above).
    table_binding* prepared;    // a binding ready for the audio thread, or null
    oscillator* waiting_next;   // main thread: the list of requests waiting for a buffer
    uint32_t reset_seq;         // seqlock over reset_position
    uint32_t reset_taken;       // last reset_seq the audio thread applied
    double reset_position;      // "reset" value waiting for the next routine call

    // Playback modes: written by their setters (main thread), read once per
    // routine call, so a change takes effect at the next vector.
    int64_t antialias;          // attribute "antialias": 1 plays band-limited copies
    symbol* interpolation;      // attribute "interpolation": sym_linear or sym_cubic

    double crossfade;           // attribute "crossfade", ms; 0 switches tables at once
    table_fade* fade;           // what a fade needs, or null while crossfade was 0
};

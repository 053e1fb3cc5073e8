// The instance record of "orvix~", one per object.
//
// Units: frequency in Hz; phase in turns; increment, phase_offset and position
// in table positions (one period is `size` positions of the table in use).
// The host owns the record (object_alloc, zero-filled); the instance owns only
// its counted reference on the table cached under `table_key`.
//
// Sharing between the main thread and the audio thread. The audio thread never
// waits for the main thread; the main thread may wait briefly for the audio
// thread. Fields that both threads touch while audio runs go through
// object/shared.h (relaxed std::atomic_ref unless an order is named).
// - Table cache: `table_cache`, every `refcount` and the points of cached
//   tables change only under the cache guard (tables/cache.h). The main thread
//   waits for it; the audio thread only tries it and, when it is busy, plays
//   its current table and binds at a later call. A binding swaps `table` and
//   `table_key` and releases the previous table under the guard, and the
//   parameter setters read `table` under it, so neither meets a freed table.
// - Selection request: `buffer_offset`, `buffer_sizeinsamps` and `buffer` are
//   one record written by the main thread alone, inside the seqlock
//   `request_seq` (odd while it is written). `reload_pending` is raised with
//   the record and `rebind_pending` after it; a binding on the audio thread
//   swaps both flags to 0 first and then copies the record, which it uses only
//   if `request_seq` was even and unchanged. A request that arrives meanwhile
//   raises the flags again and is bound at a later call: none is lost. A copy
//   that was torn, or a buffer that the host is changing, puts the flags back
//   up and the binding is tried again at the next call.
// - Parameters: the setters write `frequency`, `increment`, `phase` and
//   `phase_offset` under the cache guard, so they never interleave with a
//   binding; routines read them once per call, so a change made during a call
//   takes effect at the next. The frequency-signal routines store their last
//   frequency by compare-exchange against the value they started from: a
//   setter that ran during the call wins.
// - Position: while `dsp_active` is 1 only the audio thread writes `position`.
//   "reset" then posts its value in the mailbox `reset_position` (seqlock
//   `reset_seq`), which the next routine call takes before it reads
//   `position`; the call's own write-back therefore never overwrites a reset.
//   Out of the chain "reset" writes `position` itself.
// - `samplerate`, `samplerate_inv`, `nyquist` and `dsp_active` change on the
//   main thread only while no routine of the instance runs (creation, chain
//   build, "dspstate"); the host's chain hand-over orders those writes.
#pragma once

#include <cstdint>

#include "host/host.h"

struct wavetable;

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
    int32_t dsp_active;         // 1 from "dsp64" until "dspstate" 0
    int32_t rebind_pending;     // a request arrived in the chain; the next routine call binds
    int32_t reload_pending;     // a request arrived; a binding that finds its table refills it

    // Hand-over between the threads (see above).
    uint32_t request_seq;       // seqlock over buffer_offset, buffer_sizeinsamps, buffer
    uint32_t reset_seq;         // seqlock over reset_position
    uint32_t reset_taken;       // last reset_seq the audio thread applied
    double reset_position;      // "reset" value waiting for the next routine call
};

// Tables layer: binding an instance to the table of its selection.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

// Stores name in `buffer`; in the chain (dsp_active 1) takes a prepared
// binding not taken yet, then binds to the table of the current selection,
// all of it here. Main thread, with the instance's routine not running
// (chain build, or out of the chain).
void osc_bind(oscillator* x, symbol* name);

// Main thread, in the chain: prepares the binding of the current selection
// and publishes it for the audio thread; a busy buffer makes the request wait
// for the main thread's next turn. A record not yet taken is replaced.
void osc_prepare(oscillator* x);

// Audio thread: takes a prepared binding when the cache guard is free at
// once; otherwise leaves it for a later call. Bounded work, whatever the size.
void osc_bind_pending(oscillator* x);
// osc_bind_pending, handing the record back instead of retiring it: it holds
// what the instance gave up until the caller retires it (binding_retire).
// Null when nothing was bound.
table_binding* osc_bind_pending_kept(oscillator* x);

// Audio thread, under the cache guard if it is free at once (otherwise a
// later call does it): installs a refresh waiting on the instance's table
// (one whose requester let go of it), then fits the instance to the table
// again when a refresh gave it another point count (the frequency, the
// position, the phase offset). Bounded work, whatever the size.
void osc_refit(oscillator* x);

// Main thread: drops a prepared binding not yet taken and a waiting request
// (leaving the chain, destruction); a refresh it brings stays for the other
// holders of its table. The flags keep their values.
void osc_drop_pending(oscillator* x);

// Prepared bindings since the module started, and what became of them: each
// one published is taken by the audio thread, replaced by a newer request
// before that, or settled without it: taken by a chain build, or dropped when
// its instance leaves the chain. Any thread.
struct binding_counts {
    uint64_t published;
    uint64_t taken;
    uint64_t replaced;
    uint64_t dropped;
};
binding_counts binding_counts_now();

// The main thread's turn (an idle task): gives back what the audio thread
// handed over and prepares the requests that waited for a buffer.
void table_turn(void* argument);

// The key of a selection: no_buffer_symbol() for no buffer, otherwise the
// symbol of "NAME_OFFSET_SIZE_0", never truncated.
symbol* table_key_for(symbol* name, int64_t offset, int64_t size);

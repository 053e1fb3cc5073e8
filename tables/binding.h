// Tables layer: binding an instance to the table of its selection.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

// Stores name in `buffer`; in the chain (dsp_active 1) binds to the table of
// the current selection, all of it here. Main thread, with the instance's
// routine not running (chain build, or out of the chain).
void osc_bind(oscillator* x, symbol* name);

// Main thread, in the chain: prepares the binding of the current selection
// and publishes it for the audio thread; a busy buffer makes the request wait
// for the main thread's next turn. A record not yet taken is replaced.
void osc_prepare(oscillator* x);

// Audio thread: takes a prepared binding when the cache guard is free at
// once; otherwise leaves it for a later call. Bounded work, whatever the size.
void osc_bind_pending(oscillator* x);

// Main thread: drops a prepared binding not yet taken and a waiting request
// (leaving the chain, destruction). The flags keep their values.
void osc_drop_pending(oscillator* x);

// The main thread's turn (an idle task): gives back what the audio thread
// handed over and prepares the requests that waited for a buffer.
void table_turn(void* argument);

// The key of a selection: no_buffer_symbol() for no buffer, otherwise the
// symbol of "NAME_OFFSET_SIZE_0", never truncated.
symbol* table_key_for(symbol* name, int64_t offset, int64_t size);

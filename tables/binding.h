// Binding an instance to the table of its selection.
#pragma once

#include <cstdint>

#include "object/oscillator.h"

// Stores name in `buffer`; in the chain (dsp_active 1) binds to the table of
// the current selection. Main thread (chain build, deferred handler).
void osc_bind(oscillator* x, symbol* name);

// Audio thread: binds a pending request when the cache guard is free at once;
// otherwise leaves it pending for a later call.
void osc_bind_pending(oscillator* x);

// The key of a selection: no_buffer_symbol() for no buffer, otherwise the
// symbol of "NAME_OFFSET_SIZE_0", never truncated.
symbol* table_key_for(symbol* name, int64_t offset, int64_t size);

// Bottom layer: a crossfade from the table an instance played to the one it
// plays after a binding.
//
// The old table goes on in `voice`, a record of its own that the routines'
// loops run like an instance, at its own position and with the instance's
// parameters taken over every call, into `scratch`; the instance's outlet is
// then mixed from it. Where both tables have one count and play at the same
// positions, the loops read the old one beside the new one instead
// (dsp/perform.h), and `scratch` takes only what the rule reads. `holding` is the binding record that holds what the
// instance gave up (the old table's reference, or the points a refresh
// replaced) until the fade ends and the record goes back on the retire list.
#pragma once

#include <cstdint>

#include "records/oscillator.h"
#include "records/wavetable.h"

struct table_fade {
    oscillator voice;        // the old table playing on; only the routines' fields are set
    wavetable old_points;    // the table as it was before a refresh replaced its points
    table_binding* holding;  // null: no fade running
    int64_t length;          // samples of the running fade
    int64_t done;            // samples mixed so far
    double size_ratio;       // old table's size over the new one's, for the increment
    int32_t capacity;        // samples scratch holds: at least the chain's largest vector
    double* scratch;
};

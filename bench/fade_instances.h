// The instances the crossfade figures compare, made through the host with
// its chain built (no audio runs; the routines are called directly).
#pragma once

#include <cstdint>
#include <string>

#include "records/oscillator.h"

struct fade_instances {
    oscillator* steady = nullptr;  // on a cosine table, no crossfade
    oscillator* ready = nullptr;   // the same with a crossfade set, no fade running
    oscillator* fading = nullptr;  // fading from another cosine table into it, for good
};

// Two cosine buffers, the first (the one the fade leaves) of old_size points
// (table_size when 0), the second of table_size; the three instances on the
// second. False, with *error, when something could not be made.
bool make_fade_instances(int32_t table_size, fade_instances* out, std::string* error,
                         int32_t old_size = 0);

// "dac~ [CHANNELS]": the runner's output. Inlet k is channel k of the file.
//
// Every dac~ in the chain adds its inlets into the output bus, so two dac~
// objects on one channel are summed. The bus is set on the main thread between
// lock-step runs of the audio thread, which alone writes into it during a run;
// under --play the device's callback, then the audio thread, sets it for each
// buffer it renders and the main thread leaves it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/atoms.h"

inline constexpr int32_t dac_max_channels = 64;

void dac_register();
// The channel count the creation atoms ask for; false with *error set for
// atoms dac~ does not take.
bool dac_channels_from_atoms(const std::vector<atom>& atoms, int32_t* channels,
                             std::string* error);

// Hands the audio thread frame_count zeroed frames of channels samples to add
// into, starting at frame 0 for every dac~. The thread that runs the vectors,
// or the main thread while audio is stopped.
void output_bus_begin(double* frames, int32_t channels, int64_t frame_count);
// Takes the frames back: dac~ routines write nothing until the next begin.
void output_bus_end();

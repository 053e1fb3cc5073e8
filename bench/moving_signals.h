// The signals the benches of single routine calls feed a routine.
#pragma once

#include <cstddef>
#include <vector>

// A frequency signal that moves and a phase signal that wraps, a vector each.
inline void fill_moving_signals(std::vector<double>* freq, std::vector<double>* phase) {
    for (size_t n = 0; n < freq->size() && n < phase->size(); ++n) {
        (*freq)[n] = 220.0 + 3.0 * static_cast<double>(n);
        (*phase)[n] = 0.02 * static_cast<double>(n) - 0.5;
    }
}

// The five routines' loops for the playback modes (band-limited copies,
// cubic interpolation), which the routines hand over to after their common
// entry. Audio thread; the same fields read and written as the routines'
// own loops, and the positions advance by the same rule.
#pragma once

#include <cstdint>

#include "dsp/modes.h"
#include "records/oscillator.h"
#include "records/wavetable.h"

// The mode of x on t for this call (see playback_mode_of).
playback_mode playback_mode_now(const oscillator* x, const table_points* t);

void modes_without_signals(oscillator* x, const table_points* t, const playback_mode& m,
                           double* out, int32_t count);
// What the two frequency-signal routines read before their loop, and hand
// on to the modes' loops. t is null when the call has nothing more to do.
struct freq_signal_call {
    double* out;
    const double* freq_in;
    const double* phase_in;   // with_phase only
    const table_points* t;
    double sr;                // the rate the signal is reduced modulo
    double inv;               // 1 / the rate
    double k;                 // positions per sample for 1 Hz
    double frequency_before;  // for store_last_frequency
};

void modes_freq_signal(oscillator* x, const freq_signal_call& c, const playback_mode& m,
                       int32_t count);
void modes_freq_phase_signals(oscillator* x, const freq_signal_call& c, const playback_mode& m,
                              int32_t count);
void modes_phase_signal(oscillator* x, const table_points* t, const playback_mode& m,
                        const double* phase_in, double* out, int32_t count);
// Frequency 0: the table at the phase signal alone; no field changes.
void modes_phase_lookup(const table_points* t, const playback_mode& m, const double* phase_in,
                        double* out, int32_t count);

// What a picture shows of one channel, computed before anything is drawn:
// where its sound starts, its period, its spectrum and the spectrum's peaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/plot.h"

// The first frame louder than a ten-thousandth of the channel's peak; 0 for a
// silent channel.
int64_t plot_sound_start(const std::vector<double>& x);

// The fundamental period in frames (fractional) of x from frame `first`, from
// its autocorrelation; 0 when the signal shows none (silence, noise, too few
// frames for two periods).
double plot_find_period(const std::vector<double>& x, int64_t first);

// Power-averaged magnitude spectrum, in dB relative to a full-scale sine, of
// bins 0 to size/2 spaced bin_hz apart.
struct plot_spectrum_data {
    double bin_hz;
    std::vector<double> db;
    double lobe_bins;  // half-width of a steady tone's peak, in bins
};
plot_spectrum_data plot_spectrum(const std::vector<double>& x, double samplerate);

// The level the spectrum shows for silence.
inline constexpr double plot_floor_db = -160.0;

// At most max_count peaks between low_hz and high_hz, strongest first: bins
// above their neighbours, within 60 dB of the strongest, labelled in Hz.
std::vector<plot_peak> plot_find_peaks(const plot_spectrum_data& s, double low_hz, double high_hz,
                                       size_t max_count);

// The label of a frequency: "1000 Hz", "55.5 Hz".
std::string plot_hz_label(double hz);

// Round values (1, 2 or 5 times a power of ten apart) from lo to hi, at most
// about max_count of them.
std::vector<double> plot_ticks(double lo, double hi, int max_count);

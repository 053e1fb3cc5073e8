// What a picture shows of one channel, computed before anything is drawn:
// where its sound starts, its period, its spectrum and the spectrum's peaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


// The first frame louder than a ten-thousandth of the channel's peak; 0 for a
// silent channel.
int64_t plot_sound_start(const std::vector<double>& x);

// The fundamental period in frames (fractional) of x from frame `first`, from
// its autocorrelation; 0 when the signal shows none (silence, noise, too few
// frames for two periods).
double plot_find_period(const std::vector<double>& x, int64_t first);

struct plot_peak {
    double frequency;  // Hz, refined between bins
    double level_db;   // dB relative to a full-scale sine
    std::string label;
};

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

// The level over the band from bin a to bin b (fractional) of levels spaced a
// bin apart: its loudest bin, or, in a band narrower than a bin, the level
// between the two bins around it.
double plot_band_db(const std::vector<double>& db, double a, double b);

// Levels over time and log frequency: `columns` short-time spectra, each
// centred on its column's share of the sound (zero outside it), measured in
// `rows` bands from low_hz up to high_hz, each 1/rows of the axis's octaves.
// dB relative to a full-scale sine, as plot_spectrum.
struct plot_spectrogram_data {
    int32_t columns = 0, rows = 0;
    double low_hz = 0.0, high_hz = 0.0;
    int64_t window_frames = 0;  // the length of each short-time spectrum
    std::vector<double> db;     // column after column, row 0 the lowest band
    double at(int32_t column, int32_t row) const {
        return db[static_cast<size_t>(column) * static_cast<size_t>(rows) +
                  static_cast<size_t>(row)];
    }
};
plot_spectrogram_data plot_spectrogram(const std::vector<double>& x, double samplerate,
                                       int32_t columns, int32_t rows, double low_hz,
                                       double high_hz);

// At most max_count peaks between low_hz and high_hz, strongest first: bins
// above their neighbours, within 60 dB of the strongest, labelled in Hz.
std::vector<plot_peak> plot_find_peaks(const plot_spectrum_data& s, double low_hz, double high_hz,
                                       size_t max_count);

// The label of a frequency: "1000 Hz", "55.5 Hz".
std::string plot_hz_label(double hz);

// Round values (1, 2 or 5 times a power of ten apart) from lo to hi, at most
// about max_count of them.
std::vector<double> plot_ticks(double lo, double hi, int max_count);

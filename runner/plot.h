// Pictures of sounds: orvix-plot and orvix-render --plot.
//
// One PNG for every channel of a sound. Each channel has a row of panels: the
// whole sound as a min/max envelope over time; under it, on the same time
// axis, its spectrogram (level in dB as colour, over a logarithmic frequency
// axis, with its colour scale beside it); under that a zoom on its first few
// periods (the period is found from the signal) and its magnitude spectrum in
// dB over a logarithmic frequency axis with the strongest peaks labelled in
// hertz. The picture is plot_width pixels wide and plot_header_height +
// channels * plot_row_height pixels high.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/plot_analysis.h"

inline constexpr int32_t plot_width = 1600;
inline constexpr int32_t plot_header_height = 40;
inline constexpr int32_t plot_row_height = 664;
inline constexpr int32_t plot_max_channels = 64;

// Pixels, origin at the picture's top left, y downwards.
struct plot_rect {
    double x, y, width, height;
};

// What was drawn for one channel, for callers that check the picture.
struct plot_channel {
    plot_rect envelope;  // plot areas, inside the axes
    plot_rect spectrogram;
    plot_rect zoom;
    plot_rect spectrum;
    double period_frames;  // the period the zoom shows; 0 when none was found
    double zoom_first_frame;
    double zoom_frames;
    // The spectrum's axes: frequency at the left and right edges (log scale),
    // level at the top and bottom edges.
    double low_hz, high_hz;
    double top_db, bottom_db;
    std::vector<plot_peak> peaks;  // the labelled ones, strongest first
    // The spectrogram: a pixel a column and a row (row 0 at the bottom), and
    // the levels at the top and bottom of its colour scale.
    plot_spectrogram_data levels;
    double scale_top_db, scale_bottom_db;
};

struct plot_report {
    int32_t width;
    int32_t height;
    std::vector<plot_channel> channels;
};

// Interleaved samples and how to read them.
struct plot_sound {
    std::string title;  // shown in the picture's header
    double samplerate;
    int32_t channels;
    std::vector<float> samples;  // frames * channels
};

// Reads any file libsndfile reads. False with *error set when it is no sound
// file, holds no channels or more than plot_max_channels.
bool plot_read_sound(const std::string& path, plot_sound* sound, std::string* error);

// Draws the sound into a PNG at picture_path. False with *error set when the
// picture cannot be made or written. report may be null.
bool plot_draw(const plot_sound& sound, const std::string& picture_path, plot_report* report,
               std::string* error);

// Reads the sound file and draws it.
bool plot_sound_file(const std::string& sound_path, const std::string& picture_path,
                     plot_report* report, std::string* error);

// The picture's default name: the sound's path with .png for its extension.
std::string plot_default_picture(const std::string& sound_path);

// What the runner tells a patch maker about the sound it wrote: silence,
// samples that are not finite, a float peak past full scale. The sound file
// writer keeps the figures as the frames go by; the warnings are one line
// each at the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct output_check {
    int64_t frames = 0;       // frames seen
    int32_t channels = 0;
    bool heard = false;       // a sample other than 0
    int64_t not_finite = 0;
    int64_t first_not_finite = -1;  // its sample index, interleaved
    double peak = 0.0;              // largest finite magnitude
    int64_t peak_at = -1;           // its sample index, interleaved
    // Samples past full scale, a non-number among them, and the largest
    // magnitude of those that have one: what an integer format clips.
    int64_t beyond_full_scale = 0;
    double largest_beyond_full_scale = 0.0;
};

// Takes frame_count more frames of check->channels interleaved samples.
void output_check_add(output_check* check, const double* frames, int64_t frame_count);

// What the runner knows of why a patch may be silent.
struct audio_history {
    bool dsp_on = false;          // a "dsp on" ran
    int64_t renders = 0;
    int64_t renders_with_audio = 0;
    bool dac_fed = false;         // a chain was built with a connection into a dac~
};

// The warnings about a finished output at samplerate, one line each without
// the program's name; float_file: the peak past full scale is kept, not
// clipped, so it is worth a word.
std::vector<std::string> output_warnings(const std::string& path, const output_check& check,
                                         const audio_history& history, double samplerate,
                                         bool float_file);

// The line for a sound file read into a buffer at file_rate in a patch at
// patch_rate: how far its pitch moves when played at the patch's rate. Empty
// when the rates agree.
std::string rate_mismatch_warning(const std::string& path, double file_rate, double patch_rate);

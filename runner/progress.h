// The progress line on standard error: shown for a render that has taken more
// than a second of wall time, when standard error is a terminal and the user
// did not ask for quiet. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct progress {
    bool enabled;
    bool shown;  // a line is on the terminal and must be cleared
    std::string where;  // "PATCH:LINE"
    int64_t total_frames;
    double samplerate;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point drawn;  // last redraw
};

// Enabled only when standard error is a terminal and quiet is false.
progress progress_make(bool quiet);
void progress_begin(progress* p, const std::string& where, int64_t total_frames, double samplerate);
void progress_update(progress* p, int64_t done_frames);
// Clears the line, if one was shown.
void progress_end(progress* p);

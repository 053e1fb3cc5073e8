// The progress line: redrawn in place with a carriage return.
#include "runner/progress.h"

#include <unistd.h>

#include <cstdio>

progress progress_make(bool quiet) {
    progress p{};
    p.enabled = !quiet && isatty(STDERR_FILENO) == 1;
    return p;
}

void progress_begin(progress* p, const std::string& where, int64_t total_frames,
                    double samplerate) {
    // With shown false, the first update ignores drawn, which may still hold the time of an
    // earlier render.
    p->shown = false;
    p->where = where;
    p->total_frames = total_frames;
    p->samplerate = samplerate;
    p->start = std::chrono::steady_clock::now();
}

void progress_update(progress* p, int64_t done_frames) {
    // The test of total_frames also keeps the percentage below from dividing by zero.
    if (!p->enabled || p->total_frames <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - p->start < std::chrono::seconds(1)) return;
    // A tenth of a second between redraws is enough for the eye.
    if (p->shown && now - p->drawn < std::chrono::milliseconds(100)) return;
    p->drawn = now;
    const double done = static_cast<double>(done_frames) / p->samplerate;
    const double total = static_cast<double>(p->total_frames) / p->samplerate;
    const int percent = static_cast<int>(100.0 * static_cast<double>(done_frames) /
                                         static_cast<double>(p->total_frames));
    // The escape after the text erases what a longer earlier line left behind. At 48000 Hz, 48000
    // of 192000 frames print as "rendered 1.0 s of 4.0 s (25%)".
    std::fprintf(stderr, "\r%s: rendered %.1f s of %.1f s (%d%%)\033[K", p->where.c_str(), done,
                 total, percent);
    std::fflush(stderr);
    p->shown = true;
}

void progress_end(progress* p) {
    // A render that drew nothing, or a second call, writes no escape codes to standard error.
    if (!p->shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    p->shown = false;
}

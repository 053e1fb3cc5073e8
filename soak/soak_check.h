// What the soak measured, and the checks over it: the device's record, the
// output's samples against the tables' bound, memory, and the lock-step
// replay of the recorded statements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "soak/soak_patch.h"

struct soak_run {
    double seconds = 0.0;
    int instances = 0;
    bool sanitized = false;
    int64_t statements = 0;
    int64_t failed = 0;           // statements that returned an error
    std::string first_failure;
    // Statements heard at once that a buffer began during: where the record
    // puts them, and the first few as text.
    std::vector<int64_t> overlap_frames;
    std::vector<std::string> overlaps;
    std::vector<int64_t> clean_chain_builds;  // where the "dsp on" that met no buffer were
    int64_t recorded_frames = 0;  // the frame the last statement is heard from
    int64_t underruns = 0;        // as the audio library reported them
    int64_t dry = -1;             // the times the card ran dry; -1: no report
    int64_t frames_lost = 0;
    int64_t longest_buffer_ns = 0;
    int64_t buffer_frames = 0;
    std::string write_error;
    int64_t live_bytes_start = 0;
    int64_t live_bytes_end = 0;
    std::vector<int64_t> resident_kb;  // every 10 s
    int64_t log_lines = 0;
    std::string first_log_line;
    // Prepared bindings (binding_counts_now) once the patch is gone.
    uint64_t published = 0, taken = 0, replaced = 0, dropped = 0;
    double bound = 0.0;
    soak_counts counts;
};

// The times the paced sink ran dry, once it has written its report.
int64_t soak_read_dry_count(const std::filesystem::path& report);

// Ends the record with the frames played after its last statement, renders it
// with the runner, compares, prints every figure; true when all checks hold.
bool soak_check(const soak_run& run, const std::filesystem::path& folder,
                const std::filesystem::path& runner);

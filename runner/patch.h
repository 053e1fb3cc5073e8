// The patch a script builds: its named objects and buffers, its connections,
// the audio state and the output file. Main thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/embed.h"
#include "runner/output_check.h"
#include "runner/progress.h"
#include "runner/script.h"
#include "runner/sound_file.h"

struct patch_entry {
    object* x;       // null for a buffer, which the host finds by name
    bool is_buffer;
    int64_t serial;  // creation order; objects are destroyed in reverse
};

// A buffer's shape, for "get": its channels, frames and the rate of the file
// it was read from (0 for samples given in the script). Kept apart from the
// entries, which every object has, so that they stay small.
struct buffer_shape {
    int32_t channels = 0;
    int64_t frames = 0;
    double rate = 0.0;
};

struct patch_connection {
    object* from;
    int32_t outlet;
    object* to;
    int32_t inlet;
    auto operator<=>(const patch_connection&) const = default;
};

struct player;

struct patch {
    std::string path;    // as given; messages start with it
    std::string folder;  // relative sound-file paths start here
    sound_writer* output;
    int32_t output_channels;
    double output_rate;  // the file's rate: audio must run at it
    std::map<std::string, patch_entry> names;
    std::map<std::string, buffer_shape> buffer_shapes;  // by the buffers' names
    int64_t next_serial;
    std::set<patch_connection> connections;  // mirrors the host's, to find cycles early
    bool audio_on;
    double chain_rate;          // of the last "dsp on"
    int32_t chain_vector_size;  // of the last "dsp on"
    progress render_progress;
    int32_t line;  // number of the statement running; 0 between statements
    // For log lines: each object's name, the key it has in names.
    std::map<object*, const std::string*> object_names;
    std::string creating;   // name of the object being created, if any
    int64_t object_errors;  // lines objects logged, for --strict
    bool strict;            // refused values and unknown attributes fail their statement
    player* live;           // null: renders run in lock-step
    audio_history history;  // why the output may be silent
};

// What the output file needs before any statement runs: its rate (the last
// valid "samplerate" before the first "render"), its channels (the widest
// dac~) and the sound files the script reads.
struct output_plan {
    double samplerate = 44100.0;
    int32_t channels = 1;
    std::vector<std::pair<int32_t, std::string>> inputs;  // line, resolved path
    bool rendered = false;  // a "render" came before
};
// Takes the script's lines in order.
void plan_output_line(output_plan* plan, const script_line& line, const std::string& folder);

// An absolute path as it is; a relative one from the patch's folder.
std::string patch_resolve(const std::string& folder, const std::string& path);

// A render's DURATION (N samples, Nms or Ns) as a count of samples at rate.
// False with *error set for any other text or one too long.
bool duration_samples(const std::string& text, double rate, int64_t* samples, std::string* error);

// Runs one statement of a line that has words. False with *error set (without
// the "PATCH:LINE: " that the caller adds) when it fails.
bool statement_run(patch* p, const script_line& line, std::string* error);

// Stops audio and destroys every object, then every buffer.
void patch_teardown(patch* p);

// Live playback: the patch plays through the system's audio output while its
// statements run on the main thread.
//
// The output device's callback, a thread of the audio library's, drives the
// host (host_device_render): for each buffer of the device, a whole number of
// the chain's vectors, dac~ adds into a mix that goes to the device and, when
// the session writes a file, into a queue the main thread empties into it.
// Audio off plays silence. The device opens at the first render (or, for
// statements from standard input, at the first "dsp on" too), at the patch's
// rate and the widest dac~'s channels. Under-runs the device reports are
// counted and reported at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runner/sound_file.h"

struct patch;
struct player;

struct play_options {
    std::string device;       // empty: the default output
    std::string output;       // sound file to write what was played; empty: none
    sample_format format = sample_format::float32;
    bool quiet = false;       // no summary unless something went wrong
};

struct player_close {
    void operator()(player* p) const;
};
using player_ptr = std::unique_ptr<player, player_close>;

// Starts the audio library and finds the device. Null with *error set when
// there is no such output device.
player_ptr play_open(const play_options& options, std::string* error);
// From now on an interrupt (Ctrl-C) ends the session the way the end of its
// statements does: a render waiting fails with "interrupted", typed input
// ends, and what was played is kept.
void play_catch_interrupt();
bool play_interrupted();

// Prints the output devices on standard output, the default one marked.
bool play_list_devices(std::string* error);

// Opens and starts the device at the patch's rate and channels, with a
// buffer of whole vectors of the host's vector size; opens the file too.
bool play_start(player* pl, const patch* p, std::string* error);
bool play_started(const player* pl);

// What the device has done so far. Any thread.
struct play_state {
    uint64_t buffer_seq = 0;       // odd while the callback computes a buffer
    int64_t frames = 0;            // handed to the device
    int64_t underruns = 0;
    int64_t frames_lost = 0;       // played, but not written to the file
    int64_t longest_buffer_ns = 0; // the longest a buffer took to compute
    int64_t buffer_frames = 0;     // frames a buffer holds at most
};
play_state play_state_now(const player* pl);
// "render": waits until frames more have been played, counted from where the
// last render ended or from now, whichever is later.
bool play_render(player* pl, const patch* p, int64_t frames, std::string* error);
// The main thread's turn while audio plays: what was played goes to the file.
bool play_idle(player* pl, std::string* error);
// Stops the device once what it holds has played, writes the rest, closes the
// file (an empty one at the patch's rate when nothing played) and reports.
// False with *error set when anything was lost.
bool play_finish(player* pl, const patch* p, std::string* error);
// What the file written holds, once play_finish has closed it; null when the
// session writes none.
const output_check* play_file_check(const player* pl);

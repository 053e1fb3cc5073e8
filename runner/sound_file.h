// Sound files through libsndfile: the output the runner writes, and the files
// a patch loads into buffers.
//
// The container follows the file's extension (.wav, .aiff or .aif, .flac);
// samples are interleaved frames. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runner/output_check.h"

enum class sample_format { float32, float64, pcm16, pcm24 };

// "float32", "float64", "pcm16", "pcm24".
bool sample_format_from_name(const std::string& name, sample_format* format);
const char* sample_format_name(sample_format format);

// The container for the path's extension; false when there is none we write.
bool sound_container_known(const std::string& path);
// Whether the container can hold samples of that format (a .flac holds only
// pcm16 and pcm24).
bool sound_container_takes(const std::string& path, sample_format format);
// float32, or pcm24 for a container that holds no floats.
sample_format sound_default_format(const std::string& path);

struct sound_writer;
struct sound_writer_close {
    void operator()(sound_writer* writer) const;
};
using sound_writer_ptr = std::unique_ptr<sound_writer, sound_writer_close>;

// Creates or truncates the file. The header is brought up to date with every
// write, so the file stays valid whatever stops the run.
sound_writer_ptr sound_writer_open(const std::string& path, double samplerate, int32_t channels,
                                   sample_format format, std::string* error);
// Appends frames (channels interleaved); integer formats clip at full scale
// (and count what they clip). Floats in a .wav are written with the
// extensible header.
bool sound_writer_write(sound_writer* writer, const double* frames, int64_t frame_count,
                        std::string* error);
// Finishes the file; false with *error set when it could not be completed.
bool sound_writer_finish(sound_writer_ptr writer, std::string* error);
int64_t sound_writer_frames(const sound_writer* writer);
// Frames the file can still take: each container counts its data in a fixed
// number of bits, and a header past that no longer describes the file.
int64_t sound_writer_room(const sound_writer* writer);
// For a message when more frames do not fit: what would hold them all
// ("it would fit with --format pcm16, or in a .flac output (pcm24)").
std::string sound_writer_room_hint(const sound_writer* writer, int64_t more);
// Samples of an integer format that were outside full scale and clipped, and
// the largest magnitude among them.
int64_t sound_writer_clipped(const sound_writer* writer, double* largest);
// What the frames written so far hold.
const output_check& sound_writer_check(const sound_writer* writer);

// Largest file a buffer takes, in samples (all channels).
inline constexpr int64_t sound_read_max_samples = int64_t{1} << 28;

// Every channel of a sound file, frames interleaved, and the rate it is
// labelled with.
bool sound_file_read(const std::string& path, int32_t* channels, double* samplerate,
                     std::vector<float>* samples, std::string* error);

// Sample buffers: objects of class "buffer~" bound to a name.
#pragma once

#include <cstdint>

extern "C" {

struct buffer_info {
    float* b_samples;  // frames * channels samples, channels interleaved
    int32_t b_frames;
    int32_t b_nchans;
};

// 0 when the samples may be read until buffer_edit_end; nonzero, at once and
// without waiting, while the host is changing the buffer.
int64_t buffer_edit_begin(void* buffer);
// 0 and info filled; valid between buffer_edit_begin and buffer_edit_end.
int64_t buffer_getinfo(void* buffer, buffer_info* info);
int64_t buffer_edit_end(void* buffer, int64_t valid);
// Opens the buffer's editor: here, the line "view NAME" on standard output.
int64_t buffer_view(void* buffer);

}  // extern "C"

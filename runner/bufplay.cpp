// "bufplay~": reads its buffer on the audio thread, between buffer_edit_begin
// and buffer_edit_end, and backs off (plays 0) while the host changes it.
#include "runner/bufplay.h"

#include <atomic>

#include "host/host.h"
#include "runner/signal_class.h"

namespace {

// Copies one channel of a named buffer to the outlet, vector by vector. bufplay_new stores the
// name and channel, bufplay_dsp64 rewinds `position`, and bufplay_perform advances it and reads
// the frames it covers. bufplay_register sets the class and the symbol that the other functions
// compare or create with.
struct bufplay {
    signal_object header;
    symbol* name;      // the buffer's name; looked up at every vector
    int64_t channel;
    int64_t position;  // frames played since the chain was built; audio thread
};

host_class* bufplay_class = nullptr;
symbol* sym_buffer_class = nullptr;

void bufplay_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t,
                     int32_t count, int64_t, void*) {
    bufplay* x = static_cast<bufplay*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    double* out = outs[0];
    // Zeros go in first, so each early return below and the samples past the buffer's end play as
    // silence.
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0;
    const int64_t start = x->position;
    // Advances before the lookup, so a vector missed while the buffer is unavailable is skipped,
    // not played late.
    x->position += count;

    object* buffer = symbol_getthing(x->name);
    if (!buffer || object_classname(buffer) != sym_buffer_class) return;
    // Nothing was begun here, so this path must not reach buffer_edit_end; past it, each path
    // does.
    if (buffer_edit_begin(buffer) != 0) return;
    buffer_info info{};
    if (buffer_getinfo(buffer, &info) == 0 && info.b_samples && x->channel < info.b_nchans) {
        // With 100 frames, start 64 and count 64, this copies 36 samples and leaves 28 at 0.
        // Samples are interleaved: frame 10, channel 1 of 2 is element 21.
        for (int32_t i = 0; i < count && start + i < info.b_frames; ++i)
            out[i] = info.b_samples[(start + i) * info.b_nchans + x->channel];
    }
    buffer_edit_end(buffer, 1);
}

void bufplay_dsp64(void* self, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    bufplay* x = static_cast<bufplay*>(self);
    x->position = 0;
    dsp_add64(chain, x, bufplay_perform, 0, nullptr);
}

void* bufplay_new(symbol*, int64_t count, atom* atoms) {
    bufplay* x =
        runner_signal_new<bufplay>(bufplay_class, bufplay_check_atoms, count, atoms, 0, 1);
    if (!x) return nullptr;
    x->name = atom_getsym(&atoms[0]);
    // Not checked against the buffer, whose channel count can change; the routine compares them at
    // each vector.
    x->channel = count > 1 ? atom_getlong(&atoms[1]) : 0;
    return x;
}

}  // namespace

void bufplay_register() {
    sym_buffer_class = gensym("buffer~");
    bufplay_class = runner_signal_class("bufplay~", reinterpret_cast<method>(bufplay_new),
                                        sizeof(bufplay), reinterpret_cast<method>(bufplay_dsp64));
}

bool bufplay_check_atoms(const std::vector<atom>& atoms, std::string* error) {
    // The empty test comes first, so atoms[0] is read only when it exists.
    const bool name_ok = !atoms.empty() && atoms[0].a_type == TYPE_SYMBOL;
    const bool channel_ok = atoms.size() < 2 ||
                            (atoms[1].a_type == TYPE_INTEGER && atoms[1].a_w.w_long >= 0);
    if (!name_ok || !channel_ok || atoms.size() > 2) {
        *error = "bufplay~ takes a buffer name and a channel, a whole number from 0";
        return false;
    }
    return true;
}

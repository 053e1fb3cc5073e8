// "dac~": adds its signal inlets into the output bus.
#include "runner/dac.h"

#include <algorithm>
#include <atomic>

#include "host/embed.h"
#include "host/host.h"
#include "runner/signal_class.h"

namespace {

struct dac {
    signal_object header;
    int32_t channels;
    int32_t reserved;
    uint64_t generation;  // bus generation that `cursor` counts in
    int64_t cursor;       // next bus frame; audio thread
};

// Written on the main thread only while the audio thread is not running a
// vector (between lock-step runs); the run hand-over orders those writes.
// Under --play only the device's callback thread touches it.
struct output_bus {
    double* frames;
    int32_t channels;
    int64_t frame_count;
    uint64_t generation;
};

host_class* dac_class = nullptr;
output_bus bus{nullptr, 0, 0, 0};

void dac_perform(void* self, dsp_chain*, double** ins, int32_t in_count, double**, int32_t,
                 int32_t count, int64_t, void*) {
    dac* x = static_cast<dac*>(self);
    if (x->generation != bus.generation) {
        x->generation = bus.generation;
        x->cursor = 0;
    }
    if (!bus.frames || count <= 0 || bus.frame_count - x->cursor < count) return;
    // A disabled dac~ adds nothing, and its frames stay in step with the others.
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) {
        x->cursor += count;
        return;
    }
    const int32_t channels = std::min({x->channels, in_count, bus.channels});
    double* out = bus.frames + x->cursor * bus.channels;
    for (int32_t c = 0; c < channels; ++c) {
        const double* in = ins[c];
        for (int32_t i = 0; i < count; ++i) out[i * bus.channels + c] += in[i];
    }
    x->cursor += count;
}

void dac_dsp64(void* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, dac_perform, 0, nullptr);
}

void* dac_new(symbol*, int64_t count, atom* atoms) {
    int32_t channels = 1;
    std::string error;
    if (!dac_channels_from_atoms(std::vector<atom>(atoms, atoms + count), &channels, &error))
        return nullptr;
    dac* x = static_cast<dac*>(object_alloc(dac_class));
    if (!x) return nullptr;
    x->channels = channels;
    z_dsp_setup(&x->header, channels);
    return x;
}

}  // namespace

void dac_register() {
    dac_class = runner_signal_class("dac~", reinterpret_cast<method>(dac_new), sizeof(dac),
                                    reinterpret_cast<method>(dac_dsp64));
    // Every dac~ adds into the one bus: in chain order, one at a time.
    host_class_set_in_order(dac_class);
}

bool dac_channels_from_atoms(const std::vector<atom>& atoms, int32_t* channels,
                             std::string* error) {
    if (atoms.empty()) {
        *channels = 1;
        return true;
    }
    if (atoms.size() > 1 || atoms[0].a_type != TYPE_INTEGER || atoms[0].a_w.w_long < 1 ||
        atoms[0].a_w.w_long > dac_max_channels) {
        *error = "dac~ takes one channel count, a whole number from 1 to " +
                 std::to_string(dac_max_channels);
        return false;
    }
    *channels = static_cast<int32_t>(atoms[0].a_w.w_long);
    return true;
}

void output_bus_begin(double* frames, int32_t channels, int64_t frame_count) {
    std::fill(frames, frames + frame_count * channels, 0.0);
    bus.frames = frames;
    bus.channels = channels;
    bus.frame_count = frame_count;
    ++bus.generation;
}

void output_bus_end() {
    bus.frames = nullptr;
    bus.frame_count = 0;
}

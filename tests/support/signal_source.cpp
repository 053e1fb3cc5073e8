// "test.source~": plays the samples it was given, one per output sample, and
// starts over when they run out. Built on the class interface like a module.
#include "tests/support/signal_source.h"

#include <algorithm>
#include <atomic>

#include "host/host.h"

namespace {

// The samples belong to the record; the audio routine alone moves `next`
// while audio runs, and signal_source_set changes them only while it is stopped.
struct signal_source {
    signal_object header;
    double* samples;
    int64_t count;
    int64_t next;
};

host_class* source_class = nullptr;

void* source_new(symbol*, int64_t, atom*) {
    auto* x = static_cast<signal_source*>(object_alloc(source_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    return x;
}

void source_free(signal_source* x) {
    z_dsp_free(&x->header);
    delete[] x->samples;
}

void source_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t, int32_t n,
                    int64_t, void*) {
    auto* x = static_cast<signal_source*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    double* out = outs[0];
    if (x->count == 0) {
        std::fill(out, out + n, 0.0);
        return;
    }
    int64_t next = x->next;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = x->samples[next];
        if (++next == x->count) next = 0;
    }
    x->next = next;
}

void source_dsp64(signal_source* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, source_perform, 0, nullptr);
}

}  // namespace

void signal_source_register() {
    if (source_class) return;
    host_class* c = class_new("test.source~", reinterpret_cast<method>(source_new),
                              reinterpret_cast<method>(source_free), sizeof(signal_source),
                              nullptr, TYPE_ANY_LIST, TYPE_NONE);
    class_addmethod(c, reinterpret_cast<method>(source_dsp64), "dsp64", TYPE_HOST_ONLY, TYPE_NONE);
    class_dspinit(c);
    class_register(common_symbols_gettable()->patch, c);
    source_class = c;
}

object* signal_source_new(const std::vector<double>& samples) {
    object* x = host_new_object("test.source~", {});
    if (x) signal_source_set(x, samples);
    return x;
}

void signal_source_set(object* source, const std::vector<double>& samples) {
    auto* x = reinterpret_cast<signal_source*>(source);
    delete[] x->samples;
    x->samples = nullptr;
    x->count = static_cast<int64_t>(samples.size());
    x->next = 0;
    if (!samples.empty()) {
        x->samples = new double[samples.size()];
        std::copy(samples.begin(), samples.end(), x->samples);
    }
}

// "phasor~": a phase accumulator in turns.
#include "runner/phasor.h"

#include <atomic>
#include <cmath>

#include "host/host.h"
#include "runner/signal_class.h"

namespace {

struct phasor {
    signal_object header;
    double frequency;    // Hz; written on the main thread, read once a vector
    double phase;        // turns in [0, 1); audio thread
    double samplerate;   // of the chain; set with it
};

host_class* phasor_class = nullptr;

constexpr int64_t frequency_signal = 1;

// The next phase in [0, 1). A step that is not finite leaves it alone.
double advance(double phase, double step) {
    if (!std::isfinite(step)) return phase;
    double next = phase + step;
    if (next >= 1.0 || next < 0.0) {
        next -= std::floor(next);
        // Just below 0, the difference rounds up to 1 itself.
        if (next >= 1.0) next = 0.0;
    }
    return next;
}

void phasor_perform(void* self, dsp_chain*, double** ins, int32_t in_count, double** outs,
                    int32_t, int32_t count, int64_t flags, void*) {
    phasor* x = static_cast<phasor*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    double* out = outs[0];
    double phase = x->phase;
    const double rate = x->samplerate;
    if ((flags & frequency_signal) && in_count > 0) {
        const double* in = ins[0];
        for (int32_t i = 0; i < count; ++i) {
            const double step = in[i] / rate;
            out[i] = phase;
            phase = advance(phase, step);
        }
    } else {
        const double step =
            std::atomic_ref<double>(x->frequency).load(std::memory_order_relaxed) / rate;
        for (int32_t i = 0; i < count; ++i) {
            out[i] = phase;
            phase = advance(phase, step);
        }
    }
    x->phase = phase;
}

void phasor_dsp64(void* self, dsp_chain* chain, int16_t* connected, double samplerate, int32_t,
                  int64_t) {
    phasor* x = static_cast<phasor*>(self);
    x->phase = 0.0;
    x->samplerate = samplerate;
    dsp_add64(chain, x, phasor_perform, connected && connected[0] ? frequency_signal : 0,
              nullptr);
}

void* phasor_new(symbol*, int64_t count, atom* atoms) {
    phasor* x = runner_signal_new<phasor>(phasor_class, phasor_check_atoms, count, atoms, 1, 1);
    if (x && count > 0) x->frequency = atom_getfloat(&atoms[0]);
    return x;
}

}  // namespace

void phasor_register() {
    phasor_class = runner_signal_class("phasor~", reinterpret_cast<method>(phasor_new),
                                       sizeof(phasor), reinterpret_cast<method>(phasor_dsp64));
    runner_add_number_messages<runner_set_number<phasor, &phasor::frequency>>(phasor_class);
}

bool phasor_check_atoms(const std::vector<atom>& atoms, std::string* error) {
    return runner_one_number("phasor~", "its frequency in Hz", atoms, error);
}

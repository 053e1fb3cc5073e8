// "phasor~": a phase accumulator in turns.
#include "runner/phasor.h"

#include <algorithm>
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

// count samples of the ramp from phase, by advance one step after the other.
double ramp_plain(double phase, double step, double* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        out[i] = phase;
        phase = advance(phase, step);
    }
    return phase;
}

// The same ramp for a step in [2^-20, 0.5) from a phase in [0, 1), with no
// comparison waiting on the running phase. The step that wraps for the k-th
// time is the first where start + (i + 1) step reaches k: i is the whole part
// of (k - start) / step, worked out from the phase at the start, away from
// the running sum. In a vector of up to 4096 samples the sum drifts from
// start + i step by less than 2^-40 turns, and the quotient is as close;
// where it lies within 2^-30 turns of a whole step, the two steps around it
// take the plain rule. A step
// below half a turn wraps at most once in two steps. Between wraps advance
// adds the step alone; at a wrap it takes off 1, which is exact.
double ramp_between_wraps(double phase, double step, double* out, int32_t count) {
    const double start = phase;
    const double steps_per_turn = 1.0 / step;
    const double margin = 0x1p-30 * steps_per_turn;
    int32_t i = 0;
    for (double k = 1.0;; k += 1.0) {
        const double t = (k - start) * steps_per_turn;
        if (t >= static_cast<double>(count) + 1.0) break;
        const auto whole = static_cast<int32_t>(t);
        const double above = t - static_cast<double>(whole);
        if (above < margin || above > 1.0 - margin) [[unlikely]] {
            const int32_t end = std::min(count, whole + (above < margin ? 1 : 2));
            phase = ramp_plain(phase, step, out + i, end - i);
            i = end;
            continue;
        }
        if (whole >= count) break;
        for (; i < whole; ++i) {
            out[i] = phase;
            phase = phase + step;
        }
        out[i] = phase;
        phase = (phase + step) - 1.0;
        ++i;
    }
    for (; i < count; ++i) {
        out[i] = phase;
        phase = phase + step;
    }
    return phase;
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
        x->phase = phase;
        return;
    }
    const double step =
        std::atomic_ref<double>(x->frequency).load(std::memory_order_relaxed) / rate;
    const bool between_wraps = step >= 0x1p-20 && step < 0.5 && phase >= 0.0 && phase < 1.0;
    x->phase = between_wraps ? ramp_between_wraps(phase, step, out, count)
                             : ramp_plain(phase, step, out, count);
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

// "line~": ramps and jumps, handed from the main thread to the audio thread
// through a sequence-counted request.
#include "runner/line.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "host/host.h"
#include "runner/signal_class.h"

namespace {

// The latest request. The main thread makes `serial` odd, writes the
// numbers and makes it even again; the audio thread takes a request only
// when it reads the same even serial before and after the numbers.
struct line_request {
    uint64_t serial;
    double target;
    double milliseconds;  // fewer than half a sample: a jump
    double start;         // NaN: from where the signal is
};

struct line {
    signal_object header;
    line_request request;  // shared, through std::atomic_ref
    uint64_t taken;        // serial of the last request taken; written by the audio thread
    // Audio thread, and the main thread in "dsp64" while no audio runs.
    double samplerate;     // the main thread, its only writer, also reads it
    double start;
    double delta;          // target - start
    int64_t length;        // samples of the ramp; 0 once it is done
    int64_t done;          // samples of the ramp already out
};

host_class* line_class = nullptr;

// Ramps longer than this (about 3000 years at 96 kHz) are this long.
constexpr double max_length = 9.0e15;

template <class T>
std::atomic_ref<T> shared(T& field) {
    return std::atomic_ref<T>(field);
}

// The length of a ramp in whole samples; below 1 it is a jump.
double ramp_samples(double milliseconds, double samplerate) {
    return std::round(milliseconds * samplerate / 1000.0);
}

// Main thread: whether a request ramps, at the rate it will run at (the
// chain's, or the host's before the first chain; only the main thread
// writes the chain's rate).
bool ramps(const line* x, double milliseconds) {
    const double rate = x->samplerate > 0.0 ? x->samplerate : static_cast<double>(sys_getsr());
    return ramp_samples(milliseconds, rate) >= 1.0;
}

// Main thread. Requests that come between two vectors replace each other,
// except that a ramp after a jump still starts where the jump went.
void request(line* x, double target, double milliseconds) {
    auto serial = shared(x->request.serial);
    const uint64_t s = serial.load(std::memory_order_relaxed);
    double start = std::numeric_limits<double>::quiet_NaN();
    if (ramps(x, milliseconds) && shared(x->taken).load(std::memory_order_acquire) != s) {
        const double pending_target = shared(x->request.target).load(std::memory_order_relaxed);
        const double pending_ms = shared(x->request.milliseconds).load(std::memory_order_relaxed);
        start = ramps(x, pending_ms) ? shared(x->request.start).load(std::memory_order_relaxed)
                                     : pending_target;
    }
    serial.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    shared(x->request.target).store(target, std::memory_order_relaxed);
    shared(x->request.milliseconds).store(milliseconds, std::memory_order_relaxed);
    shared(x->request.start).store(start, std::memory_order_relaxed);
    serial.store(s + 2, std::memory_order_release);
}

// The value the signal has at its next sample.
double current(const line* x) {
    if (x->length == 0) return x->start + x->delta;
    return x->start + x->delta * (static_cast<double>(x->done) / static_cast<double>(x->length));
}

void take_request(line* x) {
    auto serial = shared(x->request.serial);
    const uint64_t before = serial.load(std::memory_order_acquire);
    if (before == x->taken || (before & 1) != 0) return;
    const double target = shared(x->request.target).load(std::memory_order_relaxed);
    const double milliseconds = shared(x->request.milliseconds).load(std::memory_order_relaxed);
    const double given_start = shared(x->request.start).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Changed while read: the next vector takes the newer one.
    if (serial.load(std::memory_order_relaxed) != before) return;
    shared(x->taken).store(before, std::memory_order_release);
    const double samples = ramp_samples(milliseconds, x->samplerate);
    const double start = std::isnan(given_start) ? current(x) : given_start;
    if (samples >= 1.0) {
        x->start = start;
        x->delta = target - start;
        x->length = static_cast<int64_t>(std::min(samples, max_length));
    } else {
        x->start = target;
        x->delta = 0.0;
        x->length = 0;
    }
    x->done = 0;
}

void line_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t,
                  int32_t count, int64_t, void*) {
    line* x = static_cast<line*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    take_request(x);
    double* out = outs[0];
    int32_t i = 0;
    for (; i < count && x->length > 0; ++i) {
        out[i] = current(x);
        if (++x->done == x->length) {
            // Exactly the target from here on, whatever the rounding of the steps.
            x->start += x->delta;
            x->delta = 0.0;
            x->length = 0;
        }
    }
    const double held = x->start + x->delta;
    for (; i < count; ++i) out[i] = held;
}

void line_dsp64(void* self, dsp_chain* chain, int16_t*, double samplerate, int32_t, int64_t) {
    line* x = static_cast<line*>(self);
    x->samplerate = samplerate;
    dsp_add64(chain, x, line_perform, 0, nullptr);
}

bool finite_number(const atom& a) {
    return (a.a_type == TYPE_INTEGER || a.a_type == TYPE_FLOAT) && std::isfinite(atom_getfloat(&a));
}

void line_list(void* self, symbol*, int64_t count, atom* atoms) {
    line* x = static_cast<line*>(self);
    if (count < 1 || count > 2 || !atoms) {
        object_error(x, "expected TARGET or TARGET TIME_MS");
        return;
    }
    if (!finite_number(atoms[0]) || (count == 2 && !finite_number(atoms[1]))) {
        object_error(x, "TARGET and TIME_MS must be finite numbers");
        return;
    }
    request(x, atom_getfloat(&atoms[0]), count == 2 ? atom_getfloat(&atoms[1]) : 0.0);
}

void line_float(void* self, double value) {
    atom a{};
    atom_setfloat(&a, value);
    line_list(self, nullptr, 1, &a);
}

void* line_new(symbol*, int64_t count, atom* atoms) {
    return runner_signal_new<line>(line_class, line_check_atoms, count, atoms, 0, 1);
}

}  // namespace

void line_register() {
    line_class = runner_signal_class("line~", reinterpret_cast<method>(line_new), sizeof(line),
                                     reinterpret_cast<method>(line_dsp64));
    runner_add_number_messages<line_float>(line_class);
    class_addmethod(line_class, reinterpret_cast<method>(line_list), "list", TYPE_ANY_LIST,
                    TYPE_NONE);
}

bool line_check_atoms(const std::vector<atom>& atoms, std::string* error) {
    if (atoms.empty()) return true;
    *error = "line~ takes no arguments; send it TARGET or TARGET TIME_MS";
    return false;
}

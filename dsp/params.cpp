// DSP layer: the parameters as the routines use them: a frequency as an
// increment on a table, a phase reduced into a turn.
//
// Main thread, and the audio thread when it binds a table.
#include "dsp/params.h"

#include <cmath>

#include "dsp/kernels.h"
#include "records/shared.h"

namespace {

// The rate fields are set together; a rate is usable when half of it is a
// positive finite number and its reciprocal is finite as well.
bool rate_is_valid(const oscillator* x) {
    const double nyquist = shared_load(x->nyquist);
    const double inv = shared_load(x->samplerate_inv);
    return nyquist > 0.0 && std::isfinite(nyquist) && std::isfinite(inv);
}

}  // namespace

double phase_reduce(double turns) {
    if (!std::isfinite(turns)) return 0.0;
    double r = std::fmod(turns, 1.0);
    if (r < 0.0) {
        r += 1.0;
        // A remainder just below 0 rounds up to 1.0, which is the phase 0.
        if (r >= 1.0) r = 0.0;
    }
    // fmod keeps the sign of a negative zero; the attribute reads back 0.
    return r == 0.0 ? 0.0 : r;
}

int64_t frequency_apply(oscillator* x, const table_points* t, double f) {
    if (t == nullptr) {
        shared_store(x->increment, 0.0);
        return 0;
    }
    const double size_real = t->size_real;
    // From the rate on, the product with the size would round away what
    // decides the alias: the exact remainder first, as for a signal.
    const double heard = frequency_reduce(f, shared_load(x->samplerate));
    double increment = (heard * size_real) * shared_load(x->samplerate_inv);
    if (!rate_is_valid(x)) {
        object_error(x, "cannot set frequency: sample rate is invalid");
        shared_store(x->increment, 0.0);
        return -1;
    }
    if (!std::isfinite(f)) {
        object_error(x, "cannot set frequency: number is not finite");
        shared_store(x->increment, 0.0);
        return -1;
    }
    // Fold above the Nyquist frequency, modulo the table size: the increment
    // negated, which plays forwards at the alias frequency. The reduced
    // frequency stays below 2 * nyquist: at most one fold.
    const double nyquist = shared_load(x->nyquist);
    double m = heard;
    int k = 0;
    while (m > nyquist) {
        ++k;
        increment = (k % 2 == 1) ? std::fmod(size_real - increment, size_real)
                                 : std::fmod(size_real + increment, size_real);
        m -= nyquist;
    }
    // Within one table (a frequency just below the rate may round to a whole
    // one), so that positions move by less than a table a sample.
    if (!(std::fabs(increment) < size_real)) increment = std::fmod(increment, size_real);
    shared_store(x->increment, increment);
    return 0;
}

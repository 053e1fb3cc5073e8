// A plain per-sample reference of the five audio routines, written from their
// arithmetic: one sample at a time, no lanes, no shared helpers with the
// module, the point of a position found by the exact remainder. The scalar
// routines must match it bit for bit on power-of-two tables; elsewhere they
// carry positions reduced, which differs by rounding only.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "object/routines.h"
#include "tables/wavetable.h"

using routine_fn = void (*)(oscillator*, dsp_chain*, double**, int32_t, double**, int32_t,
                            int32_t, int64_t, void*);

enum class routine_kind { no_signal, freq_signal, phase_signal, both_signals };

struct table_ref {
    const double* points;
    double size_real;
};

inline table_ref ref_of(const wavetable* t) { return {t->points, t->size_real}; }

// The point of a whole number of positions: floor modulo the table size, from
// the exact remainder, so -1 reads the last point. Any finite whole number.
inline double ref_point(double whole, double size) {
    double j = std::fmod(whole, size);
    if (j < 0.0) j += size;
    return j + 0.0;  // no negative zero
}

// Truncation toward zero, the fraction, the point floor modulo the size,
// fraction times slope plus value. Any finite position; a non-number gives a
// non-number.
inline double ref_lookup(const table_ref& t, double q, double* reduced) {
    if (!std::isfinite(q)) {
        *reduced = q;
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double whole = std::trunc(q);
    const double j = ref_point(whole, t.size_real);
    const double frac = q - whole;
    *reduced = j + frac;
    const size_t pair = 2 * static_cast<size_t>(j);
    return frac * t.points[pair + 1] + t.points[pair];
}

inline double ref_wrap(double p, double size) {
    if (p >= size) return p - size;
    if (!(p >= 0.0)) return p + size;
    return p;
}

// What the record holds for the routines, and what they carry between calls.
struct ref_state {
    double increment = 0.0;
    double phase_offset = 0.0;
    double samplerate = 44100.0;
    double samplerate_inv = 1.0 / 44100.0;
    double position = 0.0;
    double frequency = 0.0;
};

// One call of the routine of that kind over count samples.
inline std::vector<double> ref_call(routine_kind kind, const table_ref& t, ref_state& s,
                                    const double* freq_in, const double* phase_in,
                                    int32_t count) {
    std::vector<double> out(count > 0 ? count : 0);
    const double size = t.size_real;
    const double k = size * s.samplerate_inv;
    switch (kind) {
    case routine_kind::no_signal: {
        double p = ref_wrap(s.phase_offset + s.position, size);
        for (double& o : out) {
            double r;
            o = ref_lookup(t, p, &r);
            p = r + s.increment;
        }
        s.position = p - s.phase_offset;
        break;
    }
    case routine_kind::freq_signal: {
        double p = ref_wrap(s.phase_offset + s.position, size);
        if (out.empty()) {
            s.position = p - s.phase_offset;
            break;
        }
        double f = 0.0, r = 0.0, a = 0.0;
        for (size_t n = 0; n < out.size(); ++n) {
            f = std::fmod(freq_in[n], s.samplerate);
            out[n] = ref_lookup(t, p, &r);
            a = f * k;
            p = p + a;
        }
        s.frequency = f;
        s.position = (r + a) - s.phase_offset;
        break;
    }
    case routine_kind::both_signals: {
        double p = s.position;
        double f = s.frequency;
        for (size_t n = 0; n < out.size(); ++n) {
            f = std::fmod(freq_in[n], s.samplerate);
            const double ph = size * phase_in[n];
            double r;
            out[n] = ref_lookup(t, ph + p, &r);
            p = (r + f * k) - ph;
        }
        s.position = p;
        s.frequency = f;
        break;
    }
    case routine_kind::phase_signal: {
        if (s.frequency == 0.0 || std::isnan(s.frequency)) {
            for (size_t n = 0; n < out.size(); ++n) {
                double r;
                out[n] = ref_lookup(t, size * phase_in[n], &r);
            }
            break;
        }
        double p = s.position;
        for (size_t n = 0; n < out.size(); ++n) {
            const double ph = size * phase_in[n];
            double r;
            out[n] = ref_lookup(t, ph + p, &r);
            p = (r + s.increment) - ph;
        }
        s.position = p;
        break;
    }
    }
    return out;
}

// The routines' loops in the playback modes. Each call picks its levels of
// the band-limited copies once, from the fastest the position moves within
// the vector, then reads every sample through them.
#include "dsp/perform_modes.h"

#include <cmath>

#include "dsp/kernels.h"
#include "dsp/routine_entry.h"
#include "records/symbols.h"

namespace {

// A sample of one level at the table's point j, fraction frac (r = j + frac);
// null or the table's own level reads the table.
template <bool cubic, class Index>
inline double level_read(const table_view<Index>& t, const bandlimit_level* level, int64_t j,
                         double frac, double r) {
    if (level == nullptr || level->values == nullptr) {
        if constexpr (cubic) {
            return table_cubic_at(t, j, frac);
        } else {
            const double* pair = t.points + 2 * j;
            return frac * pair[1] + pair[0];
        }
    }
    return copy_read<cubic>(*level, r);
}

// Reads the table through the levels chosen for a call.
template <bool cubic, class Index>
struct mode_reader {
    table_view<Index> t;
    const bandlimit_level* first;   // null: the table
    const bandlimit_level* second;  // null: first alone
    double weight;                  // of second

    // The sample at q, whose integer part toward zero is i; *reduced
    // receives j + frac, as the linear lookup gives it.
    double operator()(double q, int64_t i, double* reduced) const {
        const double frac = q - static_cast<double>(i);
        const int64_t j = t.index(i);
        const double r = static_cast<double>(j) + frac;
        *reduced = r;
        const double a = level_read<cubic>(t, first, j, frac, r);
        if (second == nullptr) return a;
        return a + weight * (level_read<cubic>(t, second, j, frac, r) - a);
    }
};

// Runs body with the reader for m at speed (turns per sample, folded) on t,
// and returns what it returns.
template <class Body>
double with_reader(const wavetable* t, const playback_mode& m, double speed, Body body) {
    const bandlimit_level* first = nullptr;
    const bandlimit_level* second = nullptr;
    double weight = 0.0;
    if (m.copies != nullptr) {
        const level_choice c = bandlimit_choose(m.copies, speed);
        first = &m.copies->levels[c.first];
        if (c.weight > 0.0) second = &m.copies->levels[c.second];
        weight = c.weight;
    }
    return with_table_view(t, [&](auto view) {
        using index = decltype(view.index);
        if (m.cubic) return body(mode_reader<true, index>{view, first, second, weight});
        return body(mode_reader<false, index>{view, first, second, weight});
    });
}

// The fastest change of position in the vector, in turns per sample, where
// sample n moves by the phase signal's step from n - 1 plus advance(n) turns.
template <class Advance>
double phase_speed(const double* turns, int32_t count, Advance advance) {
    double fastest = speed_fold(advance(0));
    for (int32_t n = 1; n < count; ++n) {
        const double s = speed_fold((turns[n] - turns[n - 1]) + advance(n));
        if (s > fastest) fastest = s;
    }
    return fastest;
}

}  // namespace

playback_mode playback_mode_now(const oscillator* x, const wavetable* t) {
    return playback_mode_of(x, t, sym_cubic);
}

void modes_without_signals(oscillator* x, const wavetable* t, const playback_mode& m,
                           double* out, int32_t count) {
    const double inc = shared_load(x->increment);
    const double off = shared_load(x->phase_offset);
    const double start = wrap_at_entry(off + shared_load(x->position), t->size_real);
    const double p = with_reader(t, m, speed_fold(inc / t->size_real), [&](auto read) {
        double q = start;
        for (int32_t n = 0; n < count; ++n) {
            double r;
            out[n] = read(q, position_truncate(q), &r);
            q = r + inc;
        }
        return q;
    });
    shared_store(x->position, position_sanitize(p - off));
}

void modes_freq_signal(oscillator* x, const wavetable* t, const playback_mode& m,
                       const double* freq_in, double* out, int32_t count) {
    const double sr = shared_load(x->samplerate);
    const double inv = shared_load(x->samplerate_inv);
    const double k = t->size_real * inv;
    const double off = shared_load(x->phase_offset);
    const double frequency_before = shared_load(x->frequency);
    const double start = wrap_at_entry(off + shared_load(x->position), t->size_real);
    if (count <= 0) {
        shared_store(x->position, position_sanitize(start - off));
        return;
    }
    double speed = 0.0;
    for (int32_t n = 0; n < count; ++n) {
        const double s = speed_fold(freq_in[n] * inv);
        if (s > speed) speed = s;
    }
    double f = 0.0;
    const double p = with_reader(t, m, speed, [&](auto read) {
        double q = start;
        double r = 0.0;
        double advance = 0.0;
        for (int32_t n = 0; n < count; ++n) {
            f = frequency_reduce(freq_in[n], sr);
            out[n] = read(q, position_truncate(q), &r);
            advance = f * k;
            q = q + advance;
        }
        return r + advance;
    });
    store_last_frequency(x, frequency_before, f);
    shared_store(x->position, position_sanitize(p - off));
}

void modes_freq_phase_signals(oscillator* x, const wavetable* t, const playback_mode& m,
                              const double* freq_in, const double* phase_in, double* out,
                              int32_t count) {
    if (count <= 0) return;
    const double sr = shared_load(x->samplerate);
    const double inv = shared_load(x->samplerate_inv);
    const double k = t->size_real * inv;
    const double frequency_before = shared_load(x->frequency);
    const double start = shared_load(x->position);
    const double speed =
        phase_speed(phase_in, count, [&](int32_t n) { return freq_in[n] * inv; });
    double f = 0.0;
    const double p = with_reader(t, m, speed, [&](auto read) {
        double carried = start;
        for (int32_t n = 0; n < count; ++n) {
            f = frequency_reduce(freq_in[n], sr);
            double ph, r;
            int64_t i;
            const double q = phase_position(t->size_real, phase_in + n, carried, &ph, &i);
            out[n] = read(q, i, &r);
            carried = (r + f * k) - ph;
        }
        return carried;
    });
    shared_store(x->position, position_sanitize(p));
    store_last_frequency(x, frequency_before, f);
}

void modes_phase_signal(oscillator* x, const wavetable* t, const playback_mode& m,
                        const double* phase_in, double* out, int32_t count) {
    if (count <= 0) return;
    const double inc = shared_load(x->increment);
    const double start = shared_load(x->position);
    const double step = inc / t->size_real;
    const double speed = phase_speed(phase_in, count, [step](int32_t) { return step; });
    const double p = with_reader(t, m, speed, [&](auto read) {
        double carried = start;
        for (int32_t n = 0; n < count; ++n) {
            double ph, r;
            int64_t i;
            const double q = phase_position(t->size_real, phase_in + n, carried, &ph, &i);
            out[n] = read(q, i, &r);
            carried = (r + inc) - ph;
        }
        return carried;
    });
    shared_store(x->position, position_sanitize(p));
}

void modes_phase_lookup(const wavetable* t, const playback_mode& m, const double* phase_in,
                        double* out, int32_t count) {
    const double speed = phase_speed(phase_in, count, [](int32_t) { return 0.0; });
    with_reader(t, m, speed, [&](auto read) {
        for (int32_t n = 0; n < count; ++n) {
            double ph, r;
            int64_t i;
            // -0.0 adds nothing, not even to a negative zero.
            const double q = phase_position(t->size_real, phase_in + n, -0.0, &ph, &i);
            out[n] = read(q, i, &r);
        }
        return 0.0;
    });
}

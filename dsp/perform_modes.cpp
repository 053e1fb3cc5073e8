// The routines' loops in the playback modes. Each call picks its levels of
// the band-limited copies once, from the fastest the position moves within
// the vector. It then works through the vector in chunks: first the chunk's
// positions, reduced into the table by the routine's own rule (where no
// reduction is needed that is the position itself, so one position follows
// the last by an addition), then every sample read from them, which no
// position waits on.
#include "dsp/perform_modes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "dsp/kernels.h"
#include "dsp/modes_avx2.h"
#include "dsp/routine_entry.h"
#include "records/symbols.h"

namespace {

constexpr int32_t chunk = 64;
// Where one position waits on the last, chunks short enough that the
// processor reads one chunk while it adds up the next.
constexpr int32_t short_chunk = 8;

// The table itself at reduced position r, as the linear lookup reads it or
// in the 4-point form.
template <bool cubic, class Index>
inline double table_read(table_view<Index> t, double r) {
    if constexpr (cubic) {
        return table_cubic_read(t, r);
    } else {
        double reduced;
        return table_lookup(t, r, &reduced);
    }
}

// How a call reads its samples, decided once for the call.
enum class read_path {
    linear,            // the table or copies, one by one
    cubic,             // the same in the 4-point form
    copies_avx2,       // copies, four at a time
    table_cubic_avx2,  // the table alone in the 4-point form, four at a time
};

// Reads samples at reduced positions through the levels chosen for a call.
template <class Index>
struct chunk_reader {
    table_view<Index> t;
    bool cubic;
    const bandlimit_level* first;   // null: the table
    const bandlimit_level* second;  // null: first alone; never the table
    double weight;                  // of second
    read_path path;
    bool avx2;  // the processor takes the register forms

    // The table alone in the 4-point form, where the loops keep their
    // positions in registers (dsp/kernels_avx2.cpp) and read there.
    bool table_cubic_in_registers() const {
        return avx2 && cubic && second == nullptr &&
               (first == nullptr || first->values == nullptr);
    }

    // Copies, which the frequency 0 lookup reads in registers from its phases.
    bool copies_in_registers() const { return path == read_path::copies_avx2; }

    void operator()(const double* r, double* out, int32_t n) const {
        switch (path) {
        case read_path::copies_avx2:
            return copies_read_avx2(*first, second, weight, cubic, r, out, n);
        case read_path::table_cubic_avx2:
            if constexpr (std::is_same_v<Index, index_by_mask>) {
                return table_cubic_read_avx2(t.points, t.cubic, t.index.mask, r, out, n);
            }
            [[fallthrough]];
        case read_path::cubic:
            return read<true>(r, out, n);
        case read_path::linear:
            return read<false>(r, out, n);
        }
    }

    template <bool c>
    void read(const double* r, double* out, int32_t n) const {
        const bool on_table = first == nullptr || first->values == nullptr;
        if (second == nullptr && on_table) {
            for (int32_t k = 0; k < n; ++k) out[k] = table_read<c>(t, r[k]);
        } else if (second == nullptr) {
            const bandlimit_level a = *first;
            for (int32_t k = 0; k < n; ++k) out[k] = copy_read<c>(a, r[k]);
        } else if (on_table) {
            const bandlimit_level b = *second;
            for (int32_t k = 0; k < n; ++k) {
                const double from = table_read<c>(t, r[k]);
                out[k] = from + weight * (copy_read<c>(b, r[k]) - from);
            }
        } else {
            const bandlimit_level a = *first;
            const bandlimit_level b = *second;
            for (int32_t k = 0; k < n; ++k) {
                const double from = copy_read<c>(a, r[k]);
                out[k] = from + weight * (copy_read<c>(b, r[k]) - from);
            }
        }
    }
};

// The reader of a call, its path chosen for the levels and the processor.
template <class Index>
chunk_reader<Index> reader_of(table_view<Index> t, bool cubic, const bandlimit_level* first,
                              const bandlimit_level* second, double weight) {
    const read_path plain = cubic ? read_path::cubic : read_path::linear;
    chunk_reader<Index> read{t, cubic, first, second, weight, plain,
                             kernel_path_current() == kernel_path::avx2};
    if (!read.avx2) return read;
    if (first != nullptr && first->values != nullptr) {
        read.path = read_path::copies_avx2;
    } else if (std::is_same_v<Index, index_by_mask> && cubic && second == nullptr) {
        read.path = read_path::table_cubic_avx2;
    }
    return read;
}

// Runs body(view, reader) for m on t, and returns what it returns; speed()
// gives the call's speed (turns per sample, folded) where there are copies
// to choose from.
template <class Speed, class Body>
double with_reader(const table_points* t, const playback_mode& m, Speed speed, Body body) {
    const bandlimit_level* first = nullptr;
    const bandlimit_level* second = nullptr;
    double weight = 0.0;
    if (m.copies != nullptr) {
        const level_choice c = bandlimit_choose(m.copies, speed());
        first = &m.copies->levels[c.first];
        if (c.weight > 0.0) second = &m.copies->levels[c.second];
        weight = c.weight;
    }
    const double* records = m.cubic ? table_points_cubic(t) : nullptr;
    return with_view_and_records(t, records, [&](auto view) {
        return body(view, reader_of(view, m.cubic, first, second, weight));
    });
}

// The phase-signal routines' next reduced positions: the lookup at the phase
// signal's turns[k] from the carried p, which then moves on by advance(k).
template <class Index, class Advance>
inline double phase_positions(const table_view<Index>& t, const double* turns, double p,
                              double* r, int32_t n, Advance advance) {
    for (int32_t k = 0; k < n; ++k) {
        double ph = t.size_real * turns[k];
        double q = ph + p;
        int64_t i = position_truncate(q);
        if (!t.index.keeps(i)) [[unlikely]] q = phase_position(t.size_real, turns + k, p, &ph, &i);
        r[k] = position_reduce(t, q, i);
        p = (r[k] + advance(k)) - ph;
    }
    return p;
}

// The largest of speed(0) .. speed(count - 1), not a number counting as 0;
// four maxima side by side, so that no comparison waits on the last.
template <class Speed>
double fastest_of(int32_t count, Speed speed) {
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        for (int32_t l = 0; l < 4; ++l) m[l] = std::max(m[l], speed(n + l));
    }
    for (; n < count; ++n) m[0] = std::max(m[0], speed(n));
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// The fastest change of position in the vector, in turns per sample, where
// sample n moves by the phase signal's step from n - 1 plus advance(n) turns.
template <class Advance>
double phase_speed(const double* turns, int32_t count, Advance advance) {
    if (count <= 1) return speed_fold(advance(0));
    const double rest = fastest_of(count - 1, [&](int32_t n) {
        return speed_fold((turns[n + 1] - turns[n]) + advance(n + 1));
    });
    return std::max(speed_fold(advance(0)), rest);
}

}  // namespace

playback_mode playback_mode_now(const oscillator* x, const table_points* t) {
    return playback_mode_of(x, t, sym_cubic);
}

void modes_without_signals(oscillator* x, const table_points* t, const playback_mode& m,
                           double* out, int32_t count) {
    const double inc = shared_load(x->increment);
    const double off = shared_load(x->phase_offset);
    const double start = wrap_at_entry(off + shared_load(x->position), t->size_real);
    // The table alone in the 4-point form in whole groups of four: the
    // lanes in one register, as below, with no reader or levels to choose.
    if (m.cubic && m.copies == nullptr && count > 0 && count % 4 == 0 &&
        kernel_path_current() == kernel_path::avx2) [[likely]] {
        const double p = with_cubic_view(t, [&](auto view) {
            return kernel_unrolled4_cubic_avx2(view, start, inc, out, count / 4);
        });
        shared_store(x->position, position_sanitize(p - off));
        return;
    }
    const auto speed = [&] { return speed_fold(inc / t->size_real); };
    const double p = with_reader(t, m, speed, [&](auto view, auto read) {
        // Four lanes a step apart, each moving four steps at a time, as the
        // unrolled routine moves them; what is left over one by one from
        // lane 0.
        // The lanes' rule reduces to j + frac, which turns -0 into +0. A sum
        // is -0 only where both terms are, so with the start made +0 no lane
        // is -0.
        const double first = start + 0.0;
        double lane[4] = {first, first + inc, 0.0, 0.0};
        lane[2] = lane[1] + inc;
        lane[3] = lane[2] + inc;
        const double step = inc * 4.0;
        const int32_t grouped = count > 0 ? count / 4 * 4 : 0;
        double r[chunk];
        // The table in the 4-point form: the lanes in one register, as the
        // unrolled routine keeps them.
        const bool lanes_in_register = read.table_cubic_in_registers();
        if (lanes_in_register && grouped > 0) {
            lane[0] = kernel_unrolled4_cubic_avx2(view, start, inc, out, grouped / 4);
        }
        // Copies: the same lanes, reduced and read in the register.
        const bool copies_lanes = read.copies_in_registers();
        if (copies_lanes && grouped > 0) {
            const copies_pick c{read.first, read.second, read.weight};
            lane[0] = kernel_unrolled4_copies_avx2(view, c, read.cubic, first, inc, out,
                                                   grouped / 4);
        }
        for (int32_t done = 0; done < grouped && !lanes_in_register && !copies_lanes;
             done += chunk) {
            const int32_t n = std::min(chunk, grouped - done);
            for (int32_t k = 0; k < n; k += 4) {
                for (int32_t l = 0; l < 4; ++l) {
                    r[k + l] = position_reduce(view, lane[l], position_truncate(lane[l]));
                    lane[l] = r[k + l] + step;
                }
            }
            read(r, out + done, n);
        }
        double q = grouped > 0 ? lane[0] : first;
        const int32_t rest = count > grouped ? count - grouped : 0;
        for (int32_t k = 0; k < rest; ++k) {
            r[k] = position_reduce(view, q, position_truncate(q));
            q = r[k] + inc;
        }
        if (rest > 0) read(r, out + grouped, rest);
        return q;
    });
    shared_store(x->position, position_sanitize(p - off));
}

void modes_freq_signal(oscillator* x, const freq_signal_call& c, const playback_mode& m,
                       int32_t count) {
    const table_points* t = c.t;
    const double* freq_in = c.freq_in;
    double* out = c.out;
    const double sr = c.sr;
    const double inv = c.inv;
    const double k = c.k;
    const double off = shared_load(x->phase_offset);
    const double start = wrap_at_entry(off + shared_load(x->position), t->size_real);
    if (count <= 0) {
        shared_store(x->position, position_sanitize(start - off));
        return;
    }
    const auto speed = [&] {
        if (kernel_path_current() == kernel_path::avx2) return freq_signal_speed_avx2(freq_in, count, inv);
        // Within half the rate each frequency is its own fold.
        const double widest =
            fastest_of(count, [&](int32_t n) { return std::fabs(freq_in[n] * inv); });
        if (widest <= 0.5) return widest;
        return fastest_of(count, [&](int32_t n) { return speed_fold(freq_in[n] * inv); });
    };
    const double p = with_reader(t, m, speed, [&](auto view, auto read) {
        // Not reduced within the call: each lookup reduces its own index.
        // Four samples' advances are summed among themselves first, so the
        // position waits on one addition per four samples.
        if (read.table_cubic_in_registers()) {
            return kernel_freq_signal_cubic_avx2(view, start, sr, k, freq_in, out, count);
        }
        if (read.copies_in_registers()) {
            const copies_pick c{read.first, read.second, read.weight};
            return kernel_freq_signal_copies_avx2(view, c, read.cubic, start, sr, k, freq_in, out,
                                                  count);
        }
        double q = start;
        double advance = 0.0;
        double r[chunk];
        for (int32_t done = 0; done < count; done += chunk) {
            const int32_t n = std::min(chunk, count - done);
            int32_t s = 0;
            for (; s + 4 <= n; s += 4) {
                double a[4];
                for (int32_t l = 0; l < 4; ++l) {
                    a[l] = frequency_reduce(freq_in[done + s + l], sr) * k;
                }
                const double sum1 = a[0] + a[1];
                const double sum2 = sum1 + a[2];
                const double at[4] = {q, q + a[0], q + sum1, q + sum2};
                for (int32_t l = 0; l < 4; ++l) r[s + l] = position_reduce(view, at[l], position_truncate(at[l]));
                q = q + (sum2 + a[3]);
                advance = a[3];
            }
            for (; s < n; ++s) {
                advance = frequency_reduce(freq_in[done + s], sr) * k;
                r[s] = position_reduce(view, q, position_truncate(q));
                q = q + advance;
            }
            read(r, out + done, n);
            if (done + n == count) q = r[n - 1] + advance;
        }
        return q;
    });
    store_last_frequency(x, c.frequency_before, frequency_reduce(freq_in[count - 1], sr));
    shared_store(x->position, position_sanitize(p - off));
}

void modes_freq_phase_signals(oscillator* x, const freq_signal_call& c, const playback_mode& m,
                              int32_t count) {
    if (count <= 0) return;
    const table_points* t = c.t;
    const double* freq_in = c.freq_in;
    const double* phase_in = c.phase_in;
    double* out = c.out;
    const double sr = c.sr;
    const double inv = c.inv;
    const double k = c.k;
    const double start = shared_load(x->position);
    const auto speed = [&] {
        return phase_speed(phase_in, count, [&](int32_t n) { return freq_in[n] * inv; });
    };
    double f = 0.0;
    const double p = with_reader(t, m, speed, [&](auto view, auto read) {
        double carried = start;
        double r[short_chunk];
        for (int32_t done = 0; done < count; done += short_chunk) {
            const int32_t n = std::min(short_chunk, count - done);
            carried = phase_positions(view, phase_in + done, carried, r, n, [&](int32_t s) {
                f = frequency_reduce(freq_in[done + s], sr);
                return f * k;
            });
            read(r, out + done, n);
        }
        return carried;
    });
    shared_store(x->position, position_sanitize(p));
    store_last_frequency(x, c.frequency_before, f);
}

void modes_phase_signal(oscillator* x, const table_points* t, const playback_mode& m,
                        const double* phase_in, double* out, int32_t count) {
    if (count <= 0) return;
    const double inc = shared_load(x->increment);
    const double start = shared_load(x->position);
    const double step = inc / t->size_real;
    const auto speed = [&] {
        return phase_speed(phase_in, count, [step](int32_t) { return step; });
    };
    const double p = with_reader(t, m, speed, [&](auto view, auto read) {
        double carried = start;
        double r[short_chunk];
        for (int32_t done = 0; done < count; done += short_chunk) {
            const int32_t n = std::min(short_chunk, count - done);
            carried = phase_positions(view, phase_in + done, carried, r, n,
                                      [inc](int32_t) { return inc; });
            read(r, out + done, n);
        }
        return carried;
    });
    shared_store(x->position, position_sanitize(p));
}

void modes_phase_lookup(const table_points* t, const playback_mode& m, const double* phase_in,
                        double* out, int32_t count) {
    const auto speed = [&] {
        if (kernel_path_current() == kernel_path::avx2) return phase_alone_speed_avx2(phase_in, count);
        return phase_speed(phase_in, count, [](int32_t) { return 0.0; });
    };
    with_reader(t, m, speed, [&](auto view, auto read) {
        if (read.table_cubic_in_registers()) {
            kernel_phase_alone_cubic_avx2(view, phase_in, out, count);
            return 0.0;
        }
        if (read.copies_in_registers()) {
            const copies_pick c{read.first, read.second, read.weight};
            kernel_phase_alone_copies_avx2(view, c, read.cubic, phase_in, out, count);
            return 0.0;
        }
        double r[chunk];
        for (int32_t done = 0; done < count; done += chunk) {
            const int32_t n = std::min(chunk, count - done);
            for (int32_t k = 0; k < n; ++k) {
                // -0.0 adds nothing, not even to a negative zero; nothing is
                // carried from one sample to the next.
                double ph;
                int64_t i;
                const double q = phase_position(t->size_real, phase_in + done + k, -0.0, &ph, &i);
                r[k] = position_reduce(view, q, i);
            }
            read(r, out + done, n);
        }
        return 0.0;
    });
}

// One buffer table shared by forty instances on eight lock-step threads,
// refreshed from the main thread with windows that keep changing length.
// Every instance fades (crossfade) from the points a refresh replaced, and a
// request that meets a running fade waits for its end, so those bindings are
// taken in vectors every thread shares, while the other instances play the
// same table on other threads. Each reader must see the points, their count
// and their band-limited copies of one refresh, whatever another thread
// installs meanwhile: ThreadSanitizer shows a field read half-installed,
// AddressSanitizer a read past a shorter points array. Afterwards every
// instance holds the last window and nothing stays allocated.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/memory.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "records/wavetable.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tables/cubic.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

constexpr int instance_count = 48;
constexpr int32_t vector_size = 64;
// Lengths far apart, so that a count paired with the wrong points reads far
// outside them.
const int32_t lengths[] = {8, 2048, 24, 512, 3, 1000};

bool asks(int i) { return i % 2 == 0; }

// Round r's samples, within [-1, 1].
std::vector<float> round_samples(int round, int32_t frames) {
    std::vector<float> v(frames);
    for (int32_t k = 0; k < frames; ++k) {
        v[k] = static_cast<float>(std::sin(0.37 * k + round));
    }
    return v;
}

// The largest magnitude in x's last vector; a non-number counts as infinite.
double loudest(oscillator* x) {
    const double* out = host_outlet_vector(as_object(x), 0);
    double most = 0.0;
    for (int32_t n = 0; n < vector_size; ++n) {
        const double v = std::isfinite(out[n]) ? std::fabs(out[n]) : INFINITY;
        if (v > most) most = v;
    }
    return most;
}

TEST(shared_refresh_threads, refreshes_taken_on_shared_vectors_are_read_whole) {
    host_options options;
    options.vector_size = vector_size;
    options.threads = 8;
    options.log_to_stderr = false;
    module_env_start(options);
    host_set_threads(8);
    // The cosine, which every instance plays until it binds, keeps the
    // 4-point records its first cubic instance gives it while it lives.
    wavetable_add_cubic(table_peek(no_buffer_symbol()));
    const int64_t baseline = memory_live_bytes();
    std::string error;
    ASSERT_TRUE(host_buffer_set("shared_w", 1, round_samples(0, lengths[0]), &error)) << error;

    // Every instance plays the table through a routine without signals; a
    // quarter of them play its band-limited copies, a quarter the 4-point
    // form. The even ones ask for the window again every round and fade to
    // it; each fade lasts six vectors (384 samples) and each run four, so a
    // request made between two runs meets the fade the last one began and
    // waits for its end: it is taken in the third vector of the run, which
    // every thread shares. The odd ones only read the table meanwhile.
    std::vector<oscillator*> xs;
    for (int i = 0; i < instance_count; ++i) {
        oscillator* x = new_osc(atoms(110.0 + 37.0 * i, 0.1 * (i % 10)));
        ASSERT_NE(x, nullptr);
        if (i % 4 == 1 || i % 4 == 2) host_attr_set(as_object(x), "antialias", atoms(1));
        if (i % 8 >= 4) host_attr_set(as_object(x), "interpolation", atoms("cubic"));
        if (asks(i)) host_attr_set(as_object(x), "crossfade", atoms(8.7));
        host_send(as_object(x), 0, "setall", atoms("shared_w"));
        xs.push_back(x);
    }
    ASSERT_TRUE(host_dsp_on(&error)) << error;

    const auto stop_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    int round = 1;
    int32_t frames = lengths[0];
    for (; round < 20 || (round < 400 && std::chrono::steady_clock::now() < stop_at); ++round) {
        frames = lengths[round % 6];
        ASSERT_TRUE(host_buffer_set("shared_w", 1, round_samples(round, frames), &error)) << error;
        for (int i = 0; i < instance_count; ++i) {
            if (asks(i)) host_send(as_object(xs[i]), 0, "setall", atoms("shared_w"));
        }
        host_idle();
        host_run_vectors(4);
        for (int i = 0; i < instance_count; ++i) {
            ASSERT_LE(loudest(xs[i]), 2.0) << "instance " << i << ", round " << round;
        }
    }
    // Long enough for every fade to end and every waiting binding to be taken
    // and faded in.
    host_idle();
    host_run_vectors(12);
    host_idle();

    wavetable* t = table_peek(table_key_for(gensym("shared_w"), 0, -1));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->refcount, instance_count);
    EXPECT_EQ(wavetable_current(t)->size, frames) << "the last window";
    EXPECT_EQ(t->size, frames) << "the table's own fields show the points it plays";
    EXPECT_EQ(t->points[0], static_cast<double>(round_samples(round - 1, frames)[0]));
    for (int i = 0; i < instance_count; ++i) {
        EXPECT_EQ(shared_load(xs[i]->table), t) << "instance " << i;
        EXPECT_EQ(shared_load(xs[i]->prepared), nullptr) << "instance " << i << ": a binding left";
    }

    host_dsp_off();
    host_idle();
    EXPECT_EQ(table_peek(table_key_for(gensym("shared_w"), 0, -1)), nullptr);
    for (oscillator* x : xs) host_free_object(as_object(x));
    host_buffer_free("shared_w");
    host_idle();
    EXPECT_EQ(memory_live_bytes(), baseline) << "memory still held after everything was freed";
}

}  // namespace

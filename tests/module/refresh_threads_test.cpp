// Refreshes that change a shared table's contents and its point count while
// audio runs free on its own thread, and chain builds on the main thread
// between a request and the vector that would take it. Each round the buffer
// gets new samples and another length (8 or 4 frames), one instance asks for
// the whole buffer again, and the main thread rebuilds the chain (or stops
// it and builds it again, or lets audio run on); once a few vectors have
// passed, both the instance that asked and its sharer play the round's
// samples at the round's length. In every other pair of rounds a third
// instance asks instead and selects no buffer before audio can take its
// request: the two sharers hear its refresh all the same. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "records/shared.h"
#include "records/wavetable.h"
#include "tables/cache.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

// Sample k of round r: r * 100 + k, exact in a float.
std::vector<float> round_samples(int round, int32_t frames) {
    std::vector<float> v;
    for (int32_t k = 0; k < frames; ++k) v.push_back(static_cast<float>(round * 100 + k));
    return v;
}

void wait_for_vectors(int64_t n) {
    const int64_t until = host_vectors_done() + n;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host_vectors_done() < until && std::chrono::steady_clock::now() < deadline) {
        host_idle();
        std::this_thread::yield();
    }
    ASSERT_GE(host_vectors_done(), until) << "the audio thread stalled";
}

TEST(refresh_threads, refreshes_and_new_lengths_are_heard_after_rebuilds_while_audio_runs) {
    module_env_start();
    host_set_vector_size(64);
    std::string error;
    ASSERT_TRUE(host_buffer_set("refresh_w", 1, round_samples(0, 8), &error)) << error;
    // Frequency 0: every sample is the lookup at the phase alone, so "osc"
    // (phase 0) plays point 0 and "peer" (phase 0.5) the point half a table
    // on, which moves when the table's length changes.
    oscillator* osc = new_osc(atoms("refresh_w"));
    oscillator* peer = new_osc(atoms(0.0, 0.5, "refresh_w"));
    oscillator* asker = new_osc(atoms("refresh_w"));
    ASSERT_NE(osc, nullptr);
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(asker, nullptr);
    for (oscillator* x : {osc, peer}) host_send(as_object(x), 0, "setall", atoms("refresh_w"));
    ASSERT_TRUE(host_dsp_on(&error)) << error;

    constexpr int rounds = 300;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t frames = round % 2 == 0 ? 8 : 4;
        host_audio_start();
        ASSERT_TRUE(host_buffer_set("refresh_w", 1, round_samples(round, frames), &error));
        if ((round / 2) % 2 == 0) {
            host_send(as_object(osc), 0, "setall", atoms("refresh_w"));
        } else {
            // Audio cannot take a binding while the guard is held here.
            cache_guard busy;
            host_send(as_object(asker), 0, "setall", atoms("refresh_w"));
            host_send(as_object(asker), 0, "set", atoms());
        }
        switch (round % 3) {
        case 0:
            ASSERT_TRUE(host_dsp_on(&error)) << error;  // stops audio first
            host_audio_start();
            break;
        case 1:
            host_dsp_off();
            ASSERT_TRUE(host_dsp_on(&error)) << error;
            host_audio_start();
            break;
        default:
            break;  // audio takes the request
        }
        wait_for_vectors(3);
        host_audio_stop();
        const std::vector<double> heard[] = {
            std::vector<double>(host_outlet_vector(as_object(osc), 0),
                                host_outlet_vector(as_object(osc), 0) + 64),
            std::vector<double>(host_outlet_vector(as_object(peer), 0),
                                host_outlet_vector(as_object(peer), 0) + 64)};
        const double wanted[] = {round * 100.0, round * 100.0 + frames / 2};
        for (int k = 0; k < 2; ++k) {
            for (double sample : heard[k]) ASSERT_EQ(sample, wanted[k]) << (k == 0 ? "osc" : "peer");
        }
        ASSERT_EQ(shared_load(osc->table)->size, frames);
        ASSERT_EQ(shared_load(peer->table), shared_load(osc->table)) << "still one shared table";
    }
    host_dsp_off();
    host_free_object(as_object(osc));
    host_free_object(as_object(peer));
    host_free_object(as_object(asker));
    host_buffer_free("refresh_w");
    host_idle();
}

}  // namespace

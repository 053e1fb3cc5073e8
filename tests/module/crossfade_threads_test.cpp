// Crossfades while audio runs free on its own thread: selection requests,
// refreshed buffers, resets, frequencies and crossfade times from the main
// thread, many of them arriving during fades, and chains built again in the
// middle of fades. The ThreadSanitizer build runs this too. Afterwards every
// instance plays its latest request (none lost, none stuck behind a fade),
// and once audio is off nothing that a fade held stays cached.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "records/fade.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tests/module/dsp_fixture.h"

namespace {

struct window {
    const char* name;
    int64_t size;
};

const window windows[] = {{"f8", 8}, {"f16", 16}, {"f512", 512}, {"f16", 8}};
const double crossfades[] = {0.0, 0.5, 2.0, 20.0};

std::vector<float> shape(int32_t frames, float scale) {
    std::vector<float> v(frames);
    for (int32_t i = 0; i < frames; ++i) v[i] = scale * static_cast<float>((i % 7) - 3) / 3.0f;
    return v;
}

// Main thread: whether x's audio routine is fading now.
bool fade_running_now(const oscillator* x) {
    const table_fade* f = shared_load(x->fade, std::memory_order_acquire);
    return f != nullptr && shared_load(f->holding) != nullptr;
}

class crossfade_threads_test : public dsp_fixture {
protected:
    // Lets the audio thread finish at least n more whole vectors.
    static void let_vectors_pass(int64_t n) {
        const int64_t start = host_vectors_done();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host_vectors_done() < start + n + 1 &&
               std::chrono::steady_clock::now() < deadline) {
            host_idle();
        }
        ASSERT_GE(host_vectors_done(), start + n + 1) << "the audio thread stalled";
    }
};

TEST_F(crossfade_threads_test, RequestsDuringFadesAreNeverLost) {
    make_buffer("f8", 1, shape(8, 1.0f));
    make_buffer("f16", 1, shape(16, -1.0f));
    make_buffer("f512", 1, shape(512, 0.5f));

    // No signals, a frequency signal, both, a phase signal, and the lookup at
    // frequency 0. The last two start without a record for fades: the setter
    // makes it while audio runs.
    std::vector<oscillator*> xs;
    for (int i = 0; i < 5; ++i) {
        oscillator* x = make_osc();
        ASSERT_NE(x, nullptr);
        set_attr(x, "frequency", atoms(i == 4 ? 0.0 : 300.0));
        set_attr(x, "crossfade", atoms(i < 3 ? 2.0 : 0.0));
        xs.push_back(x);
    }
    feed(xs[1], 0, {500.0, 700.0});
    feed(xs[2], 0, {500.0});
    feed(xs[2], 1, {0.25, 0.5});
    feed(xs[3], 1, {0.75, -0.5});
    feed(xs[4], 1, {0.1, 0.6});
    std::vector<const window*> latest(xs.size(), nullptr);
    // Four times real time: fades last long enough for requests to meet
    // them, whatever the load.
    const double pace = 4.0 * test_rate / 64.0;
    dsp_on();
    host_audio_start(pace);

    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 99);
    int64_t requests = 0;
    int64_t during_fades = 0;
    // At least 600 ms, and on until enough requests have met running fades:
    // a loaded machine gives the audio thread fewer vectors in that time.
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&] {
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent > std::chrono::seconds(10)) return true;
        return spent > std::chrono::milliseconds(600) && requests > 1000 && during_fades > 50;
    };
    while (!enough()) {
        for (size_t i = 0; i < xs.size(); ++i) {
            oscillator* x = xs[i];
            const int roll = pick(random);
            if (roll < 50) {
                const window& w = windows[roll % 4];
                if (fade_running_now(x)) ++during_fades;
                send(x, 0, "set", atoms(w.name, 0, w.size));
                latest[i] = &w;
                ++requests;
            } else if (roll < 60) {
                ASSERT_TRUE(host_buffer_set("f16", 1, shape(16, roll % 2 == 0 ? 1.0f : -0.5f)));
                send(x, 0, "set", atoms("f16", 0, 16));
                latest[i] = &windows[1];
                ++requests;
            } else if (roll < 75) {
                set_attr(x, "crossfade", atoms(crossfades[roll % 4]));
            } else if (roll < 85) {
                send(x, 0, "reset", atoms(0.01 * roll));
            } else if (roll < 98) {
                if (i != 4) set_attr(x, "frequency", atoms(100.0 + roll * 10.0));
            } else if (i == 0) {
                dsp_on();  // in the middle of whatever fades run
                host_audio_start(pace);
            }
        }
        host_idle();
    }
    // Long enough for a fade of 20 ms, a request waiting behind it, and its
    // own fade.
    for (oscillator* x : xs) set_attr(x, "crossfade", atoms(20.0));
    let_vectors_pass(2 * 14 + 4);
    host_audio_stop();

    EXPECT_GT(requests, 1000);
    EXPECT_GT(during_fades, 50) << "requests must meet running fades";
    for (size_t i = 0; i < xs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "instance " << i);
        EXPECT_EQ(shared_load(xs[i]->prepared), nullptr) << "a request left waiting";
        EXPECT_FALSE(fade_running_now(xs[i]));
        ASSERT_NE(latest[i], nullptr);
        symbol* key = table_key_for(gensym(latest[i]->name), 0, latest[i]->size);
        EXPECT_EQ(xs[i]->table_key, key);
        EXPECT_EQ(xs[i]->table, table_peek(key));
    }
    host_dsp_off();
    host_idle();
    for (const window& w : windows) {
        EXPECT_EQ(table_peek(table_key_for(gensym(w.name), 0, w.size)), nullptr) << w.name;
    }
}

}  // namespace

// Buffers replaced, resized and destroyed while an audio routine reads them.
#include <thread>

#include "tests/host/probe.h"

namespace {

// "test.reader~": each vector, reads the buffer "shared" if it may. Every
// version of the buffer holds one value repeated; a reader that met two values
// in one read, or a frame count that does not fit the samples, saw a torn buffer.
struct reader {
    signal_object header;
    std::atomic<int64_t> reads;
    std::atomic<int64_t> refusals;
    std::atomic<int64_t> torn;
};
host_class* reader_class = nullptr;

void reader_perform(void* self, dsp_chain*, double**, int32_t, double**, int32_t, int32_t,
                    int64_t, void*) {
    auto* x = static_cast<reader*>(self);
    object* b = symbol_getthing(gensym("shared"));
    if (!b) return;
    if (buffer_edit_begin(b) != 0) {
        x->refusals.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    buffer_info info{};
    if (buffer_getinfo(b, &info) == 0 && info.b_samples) {
        const int64_t count = int64_t{info.b_frames} * info.b_nchans;
        const float first = info.b_samples[0];
        bool whole = count == static_cast<int64_t>(first) * info.b_nchans;
        for (int64_t i = 0; i < count && whole; ++i) whole = info.b_samples[i] == first;
        if (!whole) x->torn.fetch_add(1, std::memory_order_relaxed);
        x->reads.fetch_add(1, std::memory_order_relaxed);
    }
    buffer_edit_end(b, 1);
}

void reader_dsp64(reader* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, reader_perform, 0, nullptr);
}

void* reader_new(symbol*, int64_t, atom*) {
    auto* x = static_cast<reader*>(object_alloc(reader_class));
    z_dsp_setup(&x->header, 0);
    return x;
}

void reader_free(reader* x) { z_dsp_free(&x->header); }

class buffers_threads_test : public host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        if (reader_class) return;
        reader_class = register_dsp_class("test.reader~", reinterpret_cast<method>(reader_new),
                                   reinterpret_cast<method>(reader_free), sizeof(reader),
                                   reinterpret_cast<method>(reader_dsp64));
    }

    // Version v: v frames of `channels` channels, every sample v.
    static std::vector<float> version(int v, int channels) {
        return std::vector<float>(static_cast<size_t>(v * channels), static_cast<float>(v));
    }
};

TEST_F(buffers_threads_test, readers_never_see_a_half_written_or_freed_buffer) {
    auto* x = reinterpret_cast<reader*>(host_new_object("test.reader~", {}));
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(host_buffer_set("shared", 1, version(1, 1)));
    ASSERT_TRUE(host_dsp_on());
    host_audio_start();
    for (int v = 2; v < 400; ++v) {
        const int channels = 1 + v % 3;
        if (v % 50 == 0) {
            ASSERT_TRUE(host_buffer_free("shared"));  // and made anew below
        }
        ASSERT_TRUE(host_buffer_set("shared", channels, version(v, channels)));
        // Let a read or two happen on each version.
        const int64_t reads = x->reads.load();
        while (x->reads.load() == reads) std::this_thread::yield();
    }
    host_audio_stop();
    EXPECT_EQ(x->torn.load(), 0);
    EXPECT_GE(x->reads.load(), 398);
}

TEST_F(buffers_threads_test, a_busy_buffer_turns_readers_away_without_blocking_them) {
    auto* x = reinterpret_cast<reader*>(host_new_object("test.reader~", {}));
    ASSERT_TRUE(host_buffer_set("shared", 1, version(4, 1)));
    host_buffer_set_busy("shared", true);
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(10);
    EXPECT_EQ(x->refusals.load(), 10);
    EXPECT_EQ(x->reads.load(), 0);
    host_buffer_set_busy("shared", false);
    host_run_vectors(1);
    EXPECT_EQ(x->reads.load(), 1);
}

}  // namespace

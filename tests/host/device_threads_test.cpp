// Device-driven audio: a thread the host did not start (as an audio device's
// callback is) computes the chain's vectors with host_device_render, while
// the main thread rebuilds, stops and changes the chain.
#include <thread>

#include "tests/host/probe.h"

namespace {

// "test.device~": records the kind of thread its routine runs on.
struct device_probe {
    // Has to stay first, and z_ob first within it: new_device_probe casts the object pointer it
    // gets straight to device_probe.
    signal_object header;
    // Written on the rendering thread and read on the test's, hence atomic. It stays -1 until the
    // routine has run once.
    std::atomic<int32_t> kind;
    // Vectors computed since the chain was last built, because dsp64 sets it back to 0.
    std::atomic<int64_t> vectors;
};
host_class* device_probe_class = nullptr;

// Fills the outlet with the number of vectors that ran before this one. The first vector after a
// build is all 0 and the fourth all 3, so a sample by itself tells how far the chain has come.
void device_probe_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t,
                          int32_t count, int64_t, void*) {
    auto* x = static_cast<device_probe*>(self);
    x->kind.store(host_thread_kind(), std::memory_order_relaxed);
    const int64_t n = x->vectors.fetch_add(1, std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) outs[0][i] = static_cast<double>(n);
}

void device_probe_dsp64(device_probe* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    x->vectors.store(0, std::memory_order_relaxed);
    dsp_add64(chain, x, device_probe_perform, 0, nullptr);
}

void* device_probe_new(symbol*, int64_t, atom*) {
    auto* x = static_cast<device_probe*>(object_alloc(device_probe_class));
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    x->kind.store(-1);
    return x;
}

void device_probe_free(device_probe* x) { z_dsp_free(&x->header); }

class device_threads_test : public host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        // SetUp runs before every test, but a class name can be registered only once, so the
        // pointer guards the call.
        if (!device_probe_class)
            device_probe_class = register_dsp_class(
                "test.device~", reinterpret_cast<method>(device_probe_new),
                reinterpret_cast<method>(device_probe_free), sizeof(device_probe),
                reinterpret_cast<method>(device_probe_dsp64));
    }

    device_probe* new_device_probe() {
        object* x = host_new_object("test.device~", {});
        EXPECT_NE(x, nullptr);
        return reinterpret_cast<device_probe*>(x);
    }
};

// What one render on a thread of the test's own gives back.
bool render_on_own_thread(int64_t frames) {
    // A plain bool is enough, since it is read only after join, when the thread has finished
    // writing it.
    bool ran = false;
    std::thread device([&] { ran = host_device_render(frames); });
    device.join();
    return ran;
}

TEST_F(device_threads_test, renders_whole_vectors_on_the_callers_thread_while_lent_the_chain) {
    device_probe* x = new_device_probe();
    host_set_vector_size(64);
    ASSERT_TRUE(host_dsp_on());
    // Audio being on is not enough: a render is refused until host_device_begin has been called.
    EXPECT_FALSE(render_on_own_thread(256)) << "no device is driving yet";
    EXPECT_EQ(host_vectors_done(), 0);

    host_device_begin();
    EXPECT_TRUE(render_on_own_thread(256));
    // 256 frames at 64 a vector are four vectors.
    EXPECT_EQ(host_vectors_done(), 4);
    EXPECT_EQ(x->vectors.load(), 4);
    EXPECT_EQ(x->kind.load(), THREAD_AUDIO);
    EXPECT_EQ(host_outlet_vector(&x->header.z_ob, 0)[63], 3.0) << "the fourth vector";

    const struct {
        int64_t frames;
        bool ran;
        int64_t vectors;
    } cases[] = {
        {0, true, 0},      // nothing asked, nothing to refuse
        {64, true, 1},
        {100, false, 0},   // not whole vectors: nothing, not a part
        {-64, false, 0},
        {4096, true, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        // The host's count runs on from render to render, so each case is judged by the
        // difference.
        const int64_t before = host_vectors_done();
        EXPECT_EQ(render_on_own_thread(c.frames), c.ran);
        EXPECT_EQ(host_vectors_done() - before, c.vectors);
    }

    host_dsp_off();
    EXPECT_FALSE(render_on_own_thread(64)) << "audio off";
    ASSERT_TRUE(host_dsp_on());
    EXPECT_TRUE(render_on_own_thread(64)) << "each dsp on lends the new chain";
    // Turning audio on starts the count afresh. By then 69 vectors had been done: 4 in the first
    // render and 65 in the table.
    EXPECT_EQ(host_vectors_done(), 1);

    host_device_end();
    EXPECT_FALSE(render_on_own_thread(64));
    EXPECT_EQ(host_vectors_done(), 1);
}

TEST_F(device_threads_test, the_main_thread_rebuilds_and_frees_while_the_device_renders) {
    // Here the device begins before audio is on, the other way round from the test above; the host
    // takes both orders.
    host_device_begin();
    std::vector<object*> objects;
    for (int i = 0; i < 4; ++i) objects.push_back(&new_device_probe()->header.z_ob);
    ASSERT_TRUE(host_dsp_on());

    std::atomic<bool> stop{false};
    std::atomic<int64_t> rendered{0};
    std::thread device([&] {
        while (!stop.load()) {
            // A refusal is no failure here, since the chain may be off or changing at that moment;
            // only renders that ran are counted. 128 frames are whole vectors at 32 and at 64, so
            // the size changes below do not cause refusals by themselves.
            if (host_device_render(128)) rendered.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // Every change the main thread makes to the chain while the device runs.
    for (int round = 0; round < 100; ++round) {
        // Waits for two renders and not one: the first may have begun before the last change, but
        // the second must have begun after it. So every round shows that the device runs on the
        // chain as it now is.
        const int64_t seen = rendered.load();
        while (rendered.load() < seen + 2) std::this_thread::yield();
        switch (round % 4) {
        case 0:
            ASSERT_TRUE(host_dsp_on());
            break;
        case 1:
            // The oldest object goes and a new one takes its place, so four remain while the
            // device may be using the chain that held the old one.
            host_free_object(objects.front());
            objects.erase(objects.begin());
            objects.push_back(&new_device_probe()->header.z_ob);
            break;
        case 2:
            host_dsp_off();
            ASSERT_TRUE(host_dsp_on());
            break;
        case 3:
            // Rounds 3, 11 and 19 take 32 and rounds 7, 15 and 23 take 64, so the size alternates.
            host_set_vector_size(round % 8 == 3 ? 32 : 64);
            ASSERT_TRUE(host_dsp_on());
            break;
        }
        host_idle();
    }
    host_device_end();
    // The device thread is still looping and asking for renders when this is read. A render that
    // host_device_end had not waited for, or one let in later, would raise the count and fail the
    // comparison.
    const int64_t after_end = host_vectors_done();
    stop.store(true);
    device.join();
    EXPECT_EQ(host_vectors_done(), after_end) << "nothing renders once the device is let go";
    // A hundred rounds each waited for two renders.
    EXPECT_GE(rendered.load(), 200);
}

}  // namespace

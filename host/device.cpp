// Device-driven audio: an audio device's callback, on a thread of its own
// that the host did not start, computes the chain's vectors.
//
// The main thread lends the device the chain it built (at host_device_begin
// and after each host_dsp_on) and takes it back before anything may change
// or free it (stop_free_running, which every rebuild, dsp off and quit pass
// through). Taking it back waits only for a render in progress; the device
// then renders nothing until the chain is lent again.
#include <thread>

#include "host/internal.h"

namespace {

struct device_state {
    bool driving = false;             // main thread
    dsp_chain* built = nullptr;       // main thread: the chain of the last host_dsp_on
    std::atomic<dsp_chain*> lent{nullptr};
    std::atomic<bool> rendering{false};
};

device_state& device() {
    static device_state d;
    return d;
}

void lend(dsp_chain* chain) {
    // Sequentially consistent, like the loads in host_device_render: a
    // render either sees the chain taken back or is seen rendering.
    device().lent.store(chain);
}

}  // namespace

// Host-internal ---------------------------------------------------------------------

void device_pause() {
    device_state& d = device();
    if (d.lent.load() == nullptr) return;
    lend(nullptr);
    while (d.rendering.load()) std::this_thread::yield();
}

void device_shutdown() {
    device_state& d = device();
    device_pause();
    d.driving = false;
    d.built = nullptr;
}

void device_chain_built(dsp_chain* chain) {
    device_state& d = device();
    d.built = chain;
    if (d.driving) lend(chain);
}

// Embedding ---------------------------------------------------------------------------

void host_device_begin() {
    device_state& d = device();
    stop_free_running();
    d.driving = true;
    if (host_dsp_is_on() && d.built) lend(d.built);
}

void host_device_end() {
    device_state& d = device();
    device_pause();
    d.driving = false;
}

bool host_device_render(int64_t frames) {
    device_state& d = device();
    // The calling thread is the audio thread for as long as it renders.
    if (host_thread_kind() != THREAD_AUDIO) set_thread_kind(THREAD_AUDIO);
    d.rendering.store(true);
    dsp_chain* chain = d.lent.load();
    bool ran = false;
    if (chain && chain->vector_size > 0 && frames >= 0 && frames % chain->vector_size == 0) {
        run_vectors_on_caller(chain, frames / chain->vector_size);
        ran = true;
    }
    d.rendering.store(false);
    return ran;
}

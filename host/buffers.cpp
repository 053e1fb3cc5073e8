// Sample buffers: objects of class "buffer~" bound to a name.
//
// A buffer's state word counts its readers and has one writer bit. A reader
// (buffer_edit_begin, any thread) adds itself and backs off at once if the
// writer bit is set; it never waits. The writer (the host program, main
// thread) sets the bit, waits for the readers inside to leave, changes the
// samples and clears the bit. A buffer is destroyed only after it is unbound
// and no vector that could have looked it up is still running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <new>
#include <thread>

#include "host/internal.h"

namespace {

constexpr uint32_t writer_bit = 1u << 31;
// A reader holds a buffer for one routine call at most; a longer wait means it
// never gave the buffer back, and the writer gives up instead of hanging.
constexpr auto longest_reader_wait = std::chrono::seconds(10);

struct buffer_object {
    object header;
    symbol* name = nullptr;
    std::atomic<uint32_t> state{0};
    std::atomic<bool> busy{false};
    std::atomic<int64_t> reads{0};
    // Written only under the writer bit; read through atomic_ref.
    float* samples = nullptr;
    int32_t frames = 0;
    int32_t nchans = 0;
};

std::map<symbol*, buffer_object*>& buffers() {
    static auto* list = new std::map<symbol*, buffer_object*>;
    return *list;
}

buffer_object* as_buffer(void* x) { return is_buffer(x) ? static_cast<buffer_object*>(x) : nullptr; }

buffer_object* find(const std::string& name) {
    auto it = buffers().find(gensym(name.c_str()));
    return it == buffers().end() ? nullptr : it->second;
}

bool acquire_writer(buffer_object* b) {
    b->state.fetch_or(writer_bit, std::memory_order_acq_rel);
    auto deadline = std::chrono::steady_clock::now() + longest_reader_wait;
    while ((b->state.load(std::memory_order_acquire) & ~writer_bit) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            b->state.fetch_and(~writer_bit, std::memory_order_release);
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

void release_writer(buffer_object* b) { b->state.fetch_and(~writer_bit, std::memory_order_release); }

void store_contents(buffer_object* b, float* samples, int32_t frames, int32_t channels) {
    std::atomic_ref<float*>(b->samples).store(samples, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(b->frames).store(frames, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(b->nchans).store(channels, std::memory_order_relaxed);
}

}  // namespace

bool is_buffer(const void* x) {
    return x && static_cast<const object*>(x)->o_class == host_kind_class(class_kind::buffer);
}

int64_t buffer_edit_begin(void* buffer) {
    buffer_object* b = as_buffer(buffer);
    if (!b || b->busy.load(std::memory_order_acquire)) return 1;
    uint32_t before = b->state.fetch_add(1, std::memory_order_acq_rel);
    if (before & writer_bit) {
        b->state.fetch_sub(1, std::memory_order_release);
        return 1;
    }
    b->reads.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int64_t buffer_getinfo(void* buffer, buffer_info* info) {
    buffer_object* b = as_buffer(buffer);
    if (!b || !info) return -1;
    info->b_samples = std::atomic_ref<float*>(b->samples).load(std::memory_order_relaxed);
    info->b_frames = std::atomic_ref<int32_t>(b->frames).load(std::memory_order_relaxed);
    info->b_nchans = std::atomic_ref<int32_t>(b->nchans).load(std::memory_order_relaxed);
    return 0;
}

int64_t buffer_edit_end(void* buffer, int64_t) {
    buffer_object* b = as_buffer(buffer);
    if (!b) return -1;
    // Only a reader that is inside may leave: an unmatched end changes nothing.
    uint32_t state = b->state.load(std::memory_order_relaxed);
    do {
        if ((state & ~writer_bit) == 0) return -1;
    } while (!b->state.compare_exchange_weak(state, state - 1, std::memory_order_release,
                                             std::memory_order_relaxed));
    return 0;
}

int64_t buffer_view(void* buffer) {
    buffer_object* b = as_buffer(buffer);
    if (!b) return -1;
    std::printf("view %s\n", b->name->s_name);
    std::fflush(stdout);
    return 0;
}

bool buffer_free_object(object* x) {
    buffer_object* b = as_buffer(x);
    if (!b || !acquire_writer(b)) return false;
    symbol_bind(b->name, nullptr);
    buffers().erase(b->name);
    // A routine may have looked the buffer up before it was unbound.
    wait_for_vector_boundary();
    delete[] b->samples;
    drop_deferred_for(b);
    delete b->header.o_data;
    delete b;
    return true;
}

void destroy_all_buffers() {
    while (!buffers().empty()) {
        buffer_object* b = buffers().begin()->second;
        if (!buffer_free_object(&b->header)) buffers().erase(buffers().begin());
    }
}

// Embedding ------------------------------------------------------------------------

bool host_buffer_set(const std::string& name, int32_t channels, const std::vector<float>& samples,
                     std::string* error) {
    if (name.empty()) {
        set_error(error, "a buffer needs a name");
        return false;
    }
    if (channels < 1) {
        set_error(error, "buffer " + name + ": the channel count must be at least 1");
        return false;
    }
    if (samples.size() % static_cast<size_t>(channels) != 0) {
        set_error(error, "buffer " + name + ": " + std::to_string(samples.size()) +
                             " samples are not a whole number of " + std::to_string(channels) +
                             "-channel frames");
        return false;
    }
    size_t frames = samples.size() / static_cast<size_t>(channels);
    if (frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        set_error(error, "buffer " + name + ": too many frames");
        return false;
    }
    symbol* key = gensym(name.c_str());
    object* bound = symbol_getthing(key);
    if (bound && !is_buffer(bound)) {
        set_error(error, name + " names an object that is not a buffer~");
        return false;
    }
    float* copy = nullptr;
    if (!samples.empty()) {
        copy = new (std::nothrow) float[samples.size()];
        if (!copy) {
            set_error(error, "buffer " + name + ": out of memory");
            return false;
        }
        std::copy(samples.begin(), samples.end(), copy);
    }
    auto frame_count = static_cast<int32_t>(frames);
    buffer_object* b = as_buffer(bound);
    if (b) {
        if (!acquire_writer(b)) {
            delete[] copy;
            set_error(error, "buffer " + name + " is still being read");
            return false;
        }
        float* old = b->samples;
        store_contents(b, copy, frame_count, channels);
        release_writer(b);
        delete[] old;  // no reader can hold it: all left before the swap
        return true;
    }
    b = new buffer_object;
    b->header.o_class = host_kind_class(class_kind::buffer);
    b->header.o_data = new_object_data(b->header.o_class);
    b->name = key;
    store_contents(b, copy, frame_count, channels);
    buffers()[key] = b;
    symbol_bind(key, &b->header);
    return true;
}

object* host_buffer_find(const std::string& name) {
    buffer_object* b = find(name);
    return b ? &b->header : nullptr;
}

bool host_buffer_free(const std::string& name) {
    buffer_object* b = find(name);
    return b && buffer_free_object(&b->header);
}

void host_buffer_set_busy(const std::string& name, bool busy) {
    if (buffer_object* b = find(name)) b->busy.store(busy, std::memory_order_release);
}

int64_t host_buffer_read_count(const std::string& name) {
    buffer_object* b = find(name);
    return b ? b->reads.load(std::memory_order_relaxed) : 0;
}

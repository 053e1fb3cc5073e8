// The host log: one line "CLASSNAME: text" per object_error call.
//
// The main thread records and prints its lines at once. The audio thread
// writes into a fixed ring of lines (one producer, no allocation, no lock;
// a full ring drops the line and counts it), which the main thread empties at
// its next turn. Other threads queue under a mutex: they are never the audio
// thread.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "host/internal.h"

namespace {

constexpr uint32_t ring_slots = 256;
constexpr size_t line_capacity = 512;

struct log_ring {
    char lines[ring_slots][line_capacity];
    std::atomic<uint32_t> head{0};  // written by the audio thread
    std::atomic<uint32_t> tail{0};  // written by the main thread
    std::atomic<uint64_t> dropped{0};
};

log_ring ring;
std::atomic<uint64_t> dropped_total{0};

std::mutex other_mutex;
std::vector<std::string> other_lines;  // guarded by other_mutex

std::vector<std::string> taken;  // main thread: lines since the last host_take_log
std::atomic<bool> to_stderr{true};

const char* class_text(void* x) {
    object_data* data = data_of(x);
    return data && data->class_name ? data->class_name->s_name : nullptr;
}

std::string format_line(const char* name, const char* format, va_list args) {
    std::string line = name ? std::string(name) + ": " : std::string();
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        size_t start = line.size();
        line.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(line.data() + start, static_cast<size_t>(length) + 1, format, args);
        line.resize(start + static_cast<size_t>(length));
    }
    return line;
}

void push_from_audio(const char* name, const char* format, va_list args) {
    uint32_t head = ring.head.load(std::memory_order_relaxed);
    uint32_t tail = ring.tail.load(std::memory_order_acquire);
    if (head - tail >= ring_slots) {
        ring.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    char* slot = ring.lines[head % ring_slots];
    int used = name ? std::snprintf(slot, line_capacity, "%s: ", name) : 0;
    if (used < 0) used = 0;
    if (static_cast<size_t>(used) >= line_capacity) used = line_capacity - 1;
    std::vsnprintf(slot + used, line_capacity - static_cast<size_t>(used), format, args);
    ring.head.store(head + 1, std::memory_order_release);
}

}  // namespace

void object_error(void* x, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    const char* name = class_text(x);
    switch (host_thread_kind()) {
    case THREAD_AUDIO:
        push_from_audio(name, format, args);
        break;
    case THREAD_MAIN:
        log_line(format_line(name, format, args));
        break;
    default: {
        std::string line = format_line(name, format, args);
        std::lock_guard<std::mutex> lock(other_mutex);
        other_lines.push_back(std::move(line));
        break;
    }
    }
    va_end(args);
}

void log_line(std::string line) {
    if (to_stderr.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    taken.push_back(std::move(line));
}

void log_set_stderr(bool enabled) { to_stderr.store(enabled, std::memory_order_relaxed); }

void log_clear() { taken.clear(); }

void drain_log() {
    uint32_t tail = ring.tail.load(std::memory_order_relaxed);
    uint32_t head = ring.head.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
        log_line(ring.lines[tail % ring_slots]);
        ring.tail.store(tail + 1, std::memory_order_release);
    }
    uint64_t dropped = ring.dropped.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
        dropped_total.fetch_add(dropped, std::memory_order_relaxed);
        if (to_stderr.load(std::memory_order_relaxed)) {
            std::fprintf(stderr, "host: %llu log lines from the audio thread were dropped\n",
                         static_cast<unsigned long long>(dropped));
        }
    }
    std::vector<std::string> others;
    {
        std::lock_guard<std::mutex> lock(other_mutex);
        others.swap(other_lines);
    }
    for (std::string& line : others) log_line(std::move(line));
}

std::vector<std::string> host_take_log() {
    drain_log();
    std::vector<std::string> out;
    out.swap(taken);
    return out;
}

int64_t host_log_dropped() {
    return static_cast<int64_t>(dropped_total.load(std::memory_order_relaxed) +
                                ring.dropped.load(std::memory_order_relaxed));
}

// The host log: one line "CLASSNAME: text" per object_error call.
//
// The main thread records and prints its lines at once, or hands them to the
// embedder's sink, which keeps nothing here. Audio threads (the audio
// thread and the workers helping it) write into a fixed ring of lines (no
// allocation, no lock; a full ring drops the line and counts it), which the
// main thread empties at its next turn. A producer claims a slot by moving
// `head` on with a compare-exchange, writes it, then marks it ready with its
// sequence number; the main thread takes ready slots in order and marks each
// free for the lap after. Other threads queue under a mutex: they are never
// audio threads.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "host/internal.h"

namespace {

constexpr uint32_t ring_slots = 256;
constexpr size_t line_capacity = 512;

struct ring_slot {
    // The position this slot takes next: ready for a producer at position
    // p when it holds p, ready for the main thread when it holds p + 1.
    std::atomic<uint32_t> sequence;
    object* origin;
    char line[line_capacity];
};

struct log_ring {
    ring_slot slots[ring_slots];
    std::atomic<uint32_t> head{0};  // the next position a producer claims
    uint32_t tail = 0;              // main thread: the next position to take
    std::atomic<uint64_t> dropped{0};

    log_ring() {
        for (uint32_t i = 0; i < ring_slots; ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
    }
};

log_ring ring;
std::atomic<uint64_t> dropped_total{0};

struct queued_line {
    object* origin;
    std::string text;
};

std::mutex other_mutex;
std::vector<queued_line> other_lines;  // guarded by other_mutex

std::vector<std::string> taken;  // main thread: lines since the last host_take_log
std::atomic<bool> to_stderr{true};
host_log_sink sink = nullptr;  // main thread
void* sink_context = nullptr;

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

// A slot claimed for this producer, or null when the ring is full.
ring_slot* claim_slot(uint32_t* position) {
    uint32_t head = ring.head.load(std::memory_order_relaxed);
    for (;;) {
        ring_slot& slot = ring.slots[head % ring_slots];
        const auto lag = static_cast<int32_t>(slot.sequence.load(std::memory_order_acquire) - head);
        if (lag < 0) return nullptr;  // the main thread has not taken this slot's last line
        if (lag == 0 && ring.head.compare_exchange_weak(head, head + 1, std::memory_order_relaxed)) {
            *position = head;
            return &slot;
        }
        if (lag > 0) head = ring.head.load(std::memory_order_relaxed);  // another producer took it
    }
}

void push_from_audio(object* origin, const char* name, const char* format, va_list args) {
    uint32_t position = 0;
    ring_slot* slot = claim_slot(&position);
    if (slot == nullptr) {
        ring.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slot->origin = origin;
    int used = name ? std::snprintf(slot->line, line_capacity, "%s: ", name) : 0;
    if (used < 0) used = 0;
    if (static_cast<size_t>(used) >= line_capacity) used = line_capacity - 1;
    std::vsnprintf(slot->line + used, line_capacity - static_cast<size_t>(used), format, args);
    slot->sequence.store(position + 1, std::memory_order_release);
}

}  // namespace

void object_error(void* x, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    const char* name = class_text(x);
    object* origin = static_cast<object*>(x);
    switch (host_thread_kind()) {
    case THREAD_AUDIO:
        push_from_audio(origin, name, format, args);
        break;
    case THREAD_MAIN:
        log_line_from(origin, format_line(name, format, args));
        break;
    default: {
        std::string line = format_line(name, format, args);
        std::lock_guard<std::mutex> lock(other_mutex);
        other_lines.push_back({origin, std::move(line)});
        break;
    }
    }
    va_end(args);
}

void log_line(std::string line) { log_line_from(nullptr, std::move(line)); }

void log_line_from(object* origin, std::string line) {
    if (sink) {
        sink(sink_context, origin, line);
        return;
    }
    if (to_stderr.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    taken.push_back(std::move(line));
}

void log_set_stderr(bool enabled) { to_stderr.store(enabled, std::memory_order_relaxed); }

void log_clear() {
    taken.clear();
    sink = nullptr;
    sink_context = nullptr;
}

void host_set_log_sink(host_log_sink new_sink, void* context) {
    drain_log();
    sink = new_sink;
    sink_context = context;
}

void drain_log() {
    for (;; ++ring.tail) {
        ring_slot& slot = ring.slots[ring.tail % ring_slots];
        if (slot.sequence.load(std::memory_order_acquire) != ring.tail + 1) break;  // none, or still written
        log_line_from(slot.origin, slot.line);
        slot.sequence.store(ring.tail + ring_slots, std::memory_order_release);
    }
    uint64_t dropped = ring.dropped.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
        dropped_total.fetch_add(dropped, std::memory_order_relaxed);
        if (sink) {
            sink(sink_context, nullptr,
                 "host: " + std::to_string(dropped) +
                     " log lines from the audio thread were dropped");
        } else if (to_stderr.load(std::memory_order_relaxed)) {
            std::fprintf(stderr, "host: %llu log lines from the audio thread were dropped\n",
                         static_cast<unsigned long long>(dropped));
        }
    }
    std::vector<queued_line> others;
    {
        std::lock_guard<std::mutex> lock(other_mutex);
        others.swap(other_lines);
    }
    for (queued_line& line : others) log_line_from(line.origin, std::move(line.text));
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

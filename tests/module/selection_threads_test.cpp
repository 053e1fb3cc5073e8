// Selection requests, parameter changes and resets from the main thread while
// audio runs free on its own thread, with windows of up to 2^20 points and
// refreshes of shared tables whose buffers changed. Between bursts of messages
// the main thread lets a few vectors pass and checks that every instance is
// bound to its latest request with its latest parameters, that every table
// holds its buffer's contents as of the latest request for it, and that the
// table references add up; at the end nothing may stay allocated. It also
// reports the longest the main thread waited for the cache guard. Run under
// ThreadSanitizer too, on one audio thread running free and on eight in
// lock-step, where instances that share tables bind on different threads at
// the same moment and "test.logger~" objects log from every thread:
// each of their lines arrives whole or is counted as dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/shared.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tables/selection.h"
#include "tests/host/probe.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"
#include "tests/support/signal_source.h"

namespace {

// The threads and the instances of a run; eight threads need a level wide
// enough to share.
struct run_shape {
    int32_t threads;
    int instances;
};
const run_shape shapes[] = {{1, 8}, {8, 40}};
constexpr int logger_count = 24;
constexpr double samplerate = 44100.0;
constexpr double signal_frequency = 300.0;
constexpr int32_t big_frames = 1 << 20;
constexpr float big_scale = 0.75f;

// Names that are buffers, one that never is, and no buffer at all.
const char* const names[] = {"w1", "w2", "gone", ""};
const int64_t offsets[] = {0, 1, 5, 64, -3};
const int64_t set_sizes[] = {-1, 0, 16, 100, 512};
const int64_t attribute_sizes[] = {-1, 0, 16, 512, 1000};  // 1000 is refused
const int64_t large_sizes[] = {-1, 65536};                  // of the buffer "big"
const double frequencies[] = {0.0, 110.0, 220.5, 1000.0};
const double phases[] = {0.0, 0.25, 0.5, 0.75};

// What the test asked of an instance last.
struct latest {
    int64_t offset = 0;
    std::string name;
    int64_t size = 0;
    double frequency = 0.0;
    double phase = 0.0;
};

float sample_value(int32_t i, float scale) { return scale * std::sin(0.01f * i); }

std::vector<float> buffer_samples(int32_t count, float scale) {
    std::vector<float> samples(count);
    for (int32_t i = 0; i < count; ++i) samples[i] = sample_value(i, scale);
    return samples;
}

void fill_buffers(float scale) {
    ASSERT_TRUE(host_buffer_set("w1", 1, buffer_samples(1024, scale)));
    ASSERT_TRUE(host_buffer_set("w2", 2, buffer_samples(2 * 700, scale)));
}

// Every window the driver asks for starts inside these buffers.
bool names_a_buffer(const std::string& name) {
    return name == "w1" || name == "w2" || name == "big";
}

int32_t channels_of(const std::string& name) { return name == "w2" ? 2 : 1; }

symbol* expected_key(const latest& want) {
    if (!names_a_buffer(want.name)) return no_buffer_symbol();
    return table_key_for(gensym(want.name.c_str()), want.offset, want.size);
}

// Every key the driver can lead to, so that a table nobody holds shows.
std::vector<symbol*> every_buffer_key() {
    std::vector<symbol*> keys;
    for (const char* name : {"w1", "w2", "big"}) {
        for (int64_t offset : offsets) {
            if (offset < 0) continue;
            std::vector<int64_t> sizes(std::begin(set_sizes), std::end(set_sizes));
            sizes.insert(sizes.end(), std::begin(attribute_sizes), std::end(attribute_sizes));
            sizes.insert(sizes.end(), std::begin(large_sizes), std::end(large_sizes));
            for (int64_t size : sizes) keys.push_back(table_key_for(gensym(name), offset, size));
        }
    }
    return keys;
}

class request_driver {
public:
    explicit request_driver(std::vector<oscillator*> instances)
        : instances_(std::move(instances)),
          wants_(instances_.size()),
          pending_(instances_.size()),
          held_(instances_.size()),
          waiting_(instances_.size()),
          last_key_(instances_.size()),
          last_read_(instances_.size()) {}

    const latest& want(size_t i) const { return wants_[i]; }
    int64_t requests() const { return requests_; }
    int64_t large_requests() const { return large_requests_; }
    size_t burst_length() { return 1 + pick(24); }

    // Ends every busy spell the bursts began; the requests that waited read
    // the buffers as they are now, after every other read of the burst.
    void buffers_readable() {
        host_buffer_set_busy("w1", false);
        host_buffer_set_busy("w2", false);
        busy_.clear();
        for (size_t i = 0; i < waiting_.size(); ++i) {
            if (!waiting_[i]) continue;
            waiting_[i] = false;
            last_read_[i] = ++reads_;
            burst_reads_[last_key_[i]].push_back({reads_, scale_});
        }
    }

    // Whether point 1 of the table under key (the window's second frame)
    // holds what some read of its buffer may have left there. Every request
    // reads the buffer; a request that is an instance's latest is bound for
    // sure, one replaced within the burst may be bound or not, and among the
    // reads bound the latest stays.
    bool holds_a_read(symbol* key, const latest& want, double point1) {
        const int32_t at = static_cast<int32_t>(want.offset) + channels_of(want.name);
        const std::vector<burst_read>& reads = burst_reads_[key];
        int64_t surely_bound = 0;
        for (size_t i = 0; i < last_key_.size(); ++i) {
            if (last_key_[i] == key) surely_bound = std::max(surely_bound, last_read_[i]);
        }
        bool ok = surely_bound == 0 && settled_.count(key) != 0 && settled_[key] == point1;
        for (const burst_read& r : reads) {
            if (r.sequence >= surely_bound &&
                static_cast<double>(sample_value(at, r.scale)) == point1) {
                ok = true;
            }
        }
        if (ok) settled_[key] = point1;
        return ok || (reads.empty() && settled_.count(key) == 0);
    }
    // Every request made so far is bound.
    void settled() {
        std::fill(pending_.begin(), pending_.end(), false);
        std::fill(last_key_.begin(), last_key_.end(), nullptr);
        burst_reads_.clear();
    }
    // The position a "reset" left while the frequency stayed 0 since, and no
    // binding could have moved it; a reset lost to a routine's write-back
    // shows there.
    std::optional<double> held_position(size_t i) const { return held_[i]; }

    // One random message, as a user might send it; half of the time to the
    // instance of the message before, so that requests often meet a binding
    // of the one before.
    void step() {
        if (pick(2) == 0) current_ = pick(instances_.size());
        object* x = &instances_[current_]->header.z_ob;
        latest& want = wants_[current_];
        switch (pick(11)) {
        case 0: {
            const char* name = names[pick(std::size(names))];
            const int64_t offset = offsets[pick(std::size(offsets))];
            const int64_t size = set_sizes[pick(std::size(set_sizes))];
            host_send(x, 0, "set", atoms(name, offset, size));
            want.name = name;
            want.offset = std::max<int64_t>(offset, 0);
            want.size = size;
            requested();
            break;
        }
        case 1: {
            const char* name = names[pick(std::size(names))];
            host_send(x, 0, "setall", atoms(name));
            want = whole_buffer(want, name);
            requested();
            break;
        }
        case 2: {
            const char* name = names[pick(std::size(names))];
            host_attr_set(x, "buffer", atoms(name));
            want = whole_buffer(want, name);
            requested();
            break;
        }
        case 3: {
            const int64_t offset = offsets[pick(std::size(offsets))];
            host_attr_set(x, "buffer_offset", atoms(offset));
            want.offset = std::max<int64_t>(offset, 0);
            requested();
            break;
        }
        case 4: {
            const int64_t size = attribute_sizes[pick(std::size(attribute_sizes))];
            if (host_attr_set(x, "buffer_sizeinsamps", atoms(size)) == 0) {
                want.size = size;
                requested();
            }
            break;
        }
        case 5: {
            const double f = frequencies[pick(std::size(frequencies))];
            host_attr_set(x, "frequency", atoms(f));
            frequency_set(f);
            break;
        }
        case 6: {
            const double p = phases[pick(std::size(phases))];
            host_attr_set(x, "phase", atoms(p));
            want.phase = p;
            break;
        }
        case 7: {
            const double p = phases[pick(std::size(phases))];
            host_send(x, 0, "reset", atoms(p));
            want.phase = p;
            // A request still pending binds after the reset, at the same call
            // at the earliest, and a binding that falls back restarts at 0.
            held_[current_] = want.frequency == 0.0 && !pending_[current_]
                                  ? std::optional<double>(p)
                                  : std::nullopt;
            break;
        }
        case 8: {
            const double f = frequencies[pick(std::size(frequencies))];
            host_send(x, 0, "float", atoms(f));
            frequency_set(f);
            break;
        }
        case 9:
            // A large window, now and then: its table is built or refreshed
            // on the main thread, and binding it costs the audio thread no
            // more than a small one.
            if (pick(15) == 0) {
                ++large_requests_;
                const int64_t size = large_sizes[pick(std::size(large_sizes))];
                host_send(x, 0, "set", atoms("big", 0, size));
                want.name = "big";
                want.offset = 0;
                want.size = size;
                requested();
            }
            break;
        default:
            // A binding that meets a buffer being replaced, or one the host
            // holds busy until the burst ends, binds at a later call: it
            // must not fall back to the cosine table.
            if (pick(8) == 0) {
                scale_ = pick(2) == 0 ? 1.0f : -0.5f;
                fill_buffers(scale_);
            } else if (pick(8) == 0) {
                const char* name = pick(2) == 0 ? "w1" : "w2";
                host_buffer_set_busy(name, true);
                busy_[name] = true;
            }
            break;
        }
    }

private:
    void requested() {
        ++requests_;
        pending_[current_] = true;
        held_[current_].reset();  // a binding that falls back restarts the position
        // The request reads its buffer now, or, when the host is changing
        // it, once the burst is over.
        const latest& want = wants_[current_];
        waiting_[current_] = false;
        last_key_[current_] = nullptr;
        if (!names_a_buffer(want.name)) return;
        symbol* key = expected_key(want);
        last_key_[current_] = key;
        if (busy_.count(want.name) != 0) {
            waiting_[current_] = true;
            return;
        }
        last_read_[current_] = ++reads_;
        burst_reads_[key].push_back({reads_, want.name == "big" ? big_scale : scale_});
    }

    void frequency_set(double f) {
        wants_[current_].frequency = f;
        if (f != 0.0) held_[current_].reset();
    }

    static latest whole_buffer(latest want, const char* name) {
        want.name = name;
        want.offset = 0;
        want.size = -1;
        return want;
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    std::vector<oscillator*> instances_;
    std::vector<latest> wants_;
    std::vector<bool> pending_;
    std::vector<std::optional<double>> held_;
    struct burst_read {
        int64_t sequence;
        float scale;
    };
    std::vector<bool> waiting_;            // the latest request met a busy buffer
    std::vector<symbol*> last_key_;        // of the latest request in this burst
    std::vector<int64_t> last_read_;       // its read
    std::map<symbol*, std::vector<burst_read>> burst_reads_;
    std::map<symbol*, double> settled_;    // point 1 as the last checkpoint found it
    std::map<std::string, bool> busy_;
    int64_t reads_ = 0;
    float scale_ = 1.0f;
    std::mt19937 random_{20240611};
    size_t current_ = 0;
    int64_t requests_ = 0;
    int64_t large_requests_ = 0;
};

// Lets n whole vectors pass on the audio thread after a main turn, which
// prepares the requests that waited for a buffer; the turn after them gives
// back what the audio thread's bindings gave up.
// "test.logger~": logs "logger N: vector V" every eighth vector, from
// whichever audio thread runs it. No inlets, one signal outlet (zeros).
struct logger {
    signal_object header;
    int64_t number;
    int64_t vectors;
};

host_class* logger_class = nullptr;
std::atomic<int64_t> lines_logged{0};

void logger_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t,
                    int32_t n, int64_t, void*) {
    auto* x = static_cast<logger*>(self);
    std::fill(outs[0], outs[0] + n, 0.0);
    if (x->vectors++ % 8 != 0) return;
    object_error(x, "logger %lld: vector %lld", static_cast<long long>(x->number),
                 static_cast<long long>(x->vectors));
    lines_logged.fetch_add(1, std::memory_order_relaxed);
}

void logger_dsp64(logger* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, logger_perform, 0, nullptr);
}

void* logger_new(symbol*, int64_t count, atom* atoms) {
    auto* x = static_cast<logger*>(object_alloc(logger_class));
    if (x == nullptr) return nullptr;
    x->number = count > 0 ? atom_getlong(atoms) : 0;
    x->vectors = 0;
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    return x;
}

void logger_free(logger* x) { z_dsp_free(&x->header); }

// Lines of the loggers among lines; false when one is not a whole line.
bool count_logger_lines(const std::vector<std::string>& lines, int64_t* count) {
    for (const std::string& line : lines) {
        if (line.rfind("test.logger~: ", 0) != 0) continue;
        long long number = -1;
        long long vector = -1;
        char rest = 0;
        if (std::sscanf(line.c_str(), "test.logger~: logger %lld: vector %lld%c", &number, &vector,
                        &rest) != 2 || number < 0 || number >= logger_count) {
            return false;
        }
        ++*count;
    }
    return true;
}

// Several audio threads share only lock-step vectors: there the vectors run
// between bursts of messages instead of beside them.
bool lock_step = false;

void let_vectors_pass(int64_t n) {
    if (lock_step) {
        host_idle();  // requests that waited for a buffer are prepared here
        host_run_vectors(n + 1);
        return;
    }
    host_idle();
    const int64_t until = host_vectors_done() + n + 1;
    while (host_vectors_done() < until) std::this_thread::yield();
    host_idle();
}

// What is wrong with the instances and the cache, or nothing. Holds the cache
// guard, so no binding runs meanwhile and the audio thread's table writes
// are visible; fields the routines write are read atomically.
std::string check_bindings(const std::vector<oscillator*>& instances,
                           const std::vector<bool>& frequency_signal,
                           request_driver& driver) {
    cache_guard guard;
    std::ostringstream wrong;
    std::map<symbol*, int32_t> holders;
    for (size_t i = 0; i < instances.size(); ++i) {
        const oscillator* x = instances[i];
        const latest& want = driver.want(i);
        symbol* key = shared_load(x->table_key);
        const wavetable* t = shared_load(x->table);
        if (x->buffer != gensym(want.name.c_str()) || x->buffer_offset != want.offset ||
            x->buffer_sizeinsamps != want.size) {
            wrong << "instance " << i << ": selection (" << x->buffer_offset << ", \""
                  << x->buffer->s_name << "\", " << x->buffer_sizeinsamps << "), wanted ("
                  << want.offset << ", \"" << want.name << "\", " << want.size << ")\n";
        }
        const bool prepared = shared_load(x->prepared) != nullptr;
        const int32_t reload = shared_load(x->reload_pending);
        if (prepared || reload != 0) {
            wrong << "instance " << i << ": a request was never bound (reload_pending " << reload
                  << ", waiting " << int{x->waiting} << ", prepared " << prepared << ")\n";
        }
        if (key != expected_key(want)) {
            wrong << "instance " << i << ": bound to " << (key ? key->s_name : "nothing")
                  << ", wanted " << expected_key(want)->s_name << "\n";
        }
        if (t == nullptr || t != table_peek(key)) {
            wrong << "instance " << i << ": plays a table not cached under its key\n";
            continue;
        }
        ++holders[key];
        if (names_a_buffer(want.name) && t->size > 1 &&
            !driver.holds_a_read(key, want, t->points[2])) {
            wrong << "instance " << i << ": point 1 is " << t->points[2]
                  << ", which no read of the buffer left there\n";
        }

        const double phase = shared_load(x->phase);
        if (phase != want.phase || shared_load(x->phase_offset) != phase * t->size_real) {
            wrong << "instance " << i << ": phase " << phase << ", wanted " << want.phase
                  << ", or its offset is stale\n";
        }
        const double frequency = frequency_signal[i] ? signal_frequency : want.frequency;
        if (shared_load(x->frequency) != frequency) {
            wrong << "instance " << i << ": frequency " << shared_load(x->frequency)
                  << ", wanted " << frequency << "\n";
        }
        const double increment = frequency * t->size_real / samplerate;
        if (!frequency_signal[i] &&
            std::fabs(shared_load(x->increment) - increment) > 1e-9 * (1.0 + increment)) {
            wrong << "instance " << i << ": increment " << shared_load(x->increment)
                  << " of a stale frequency or table, wanted " << increment << "\n";
        }
        const double position = shared_load(x->position);
        if (!std::isfinite(position)) wrong << "instance " << i << ": position not finite\n";
        // On a power-of-two table a position within it stays as it is.
        const std::optional<double> held = driver.held_position(i);
        if (held && !frequency_signal[i] && is_power_of_two(t->size) &&
            std::fabs(position - *held) > 1e-9) {
            wrong << "instance " << i << ": position " << position << " after a reset to "
                  << *held << " at frequency 0\n";
        }
    }

    holders[no_buffer_symbol()] += static_cast<int32_t>(instances.size());  // one each at creation
    for (const auto& [key, count] : holders) {
        const wavetable* t = table_peek(key);
        if (t != nullptr && t->refcount != count) {
            wrong << key->s_name << ": refcount " << t->refcount << " for " << count
                  << " holders\n";
        }
    }
    for (symbol* key : every_buffer_key()) {
        if (holders.count(key) == 0 && table_peek(key) != nullptr) {
            wrong << key->s_name << ": cached with no holder\n";
        }
    }
    return wrong.str();
}

class selection_threads : public ::testing::TestWithParam<run_shape> {};

TEST_P(selection_threads, requests_while_audio_runs_end_on_the_latest) {
    const int instance_count = GetParam().instances;
    host_options options;
    options.samplerate = samplerate;
    options.vector_size = 64;
    options.log_to_stderr = false;  // the refused sizes log thousands of lines
    options.threads = GetParam().threads;
    module_env_start(options);
    host_set_threads(GetParam().threads);
    signal_source_register();
    if (logger_class == nullptr) {
        logger_class = register_dsp_class("test.logger~", reinterpret_cast<method>(logger_new),
                                          reinterpret_cast<method>(logger_free), sizeof(logger),
                                          reinterpret_cast<method>(logger_dsp64));
    }
    const int64_t baseline = memory_live_bytes();
    fill_buffers(1.0f);
    ASSERT_TRUE(host_buffer_set("big", 1, buffer_samples(big_frames, big_scale)));

    // Instance 0 takes a frequency signal, 1 a phase signal, 2 both; the
    // others play the routines without signals.
    std::vector<oscillator*> instances;
    std::vector<bool> frequency_signal;
    object* frequency_source = signal_source_new({signal_frequency});
    object* phase_source = signal_source_new({0.1, 0.35, 0.6, 0.85});
    for (int i = 0; i < instance_count; ++i) {
        oscillator* x = new_osc();
        ASSERT_NE(x, nullptr);
        instances.push_back(x);
        frequency_signal.push_back(i == 0 || i == 2);
        if (i == 0 || i == 2) {
            ASSERT_TRUE(host_connect(frequency_source, 0, as_object(x), 0));
        }
        if (i == 1 || i == 2) {
            ASSERT_TRUE(host_connect(phase_source, 0, as_object(x), 1));
        }
    }
    std::vector<object*> loggers;
    for (int i = 0; i < logger_count; ++i) {
        loggers.push_back(host_new_object("test.logger~", atoms(i)));
        ASSERT_NE(loggers.back(), nullptr);
    }
    std::string error;
    ASSERT_TRUE(host_dsp_on(&error)) << error;
    const int64_t dropped_before = host_log_dropped();
    int64_t logger_lines = 0;
    bool lines_whole = true;
    auto take_log = [&] { lines_whole = count_logger_lines(host_take_log(), &logger_lines) && lines_whole; };

    request_driver driver(instances);
    lock_step = GetParam().threads > 1;
    if (!lock_step) host_audio_start();
    cache_guard_reset_longest_wait();
    const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int64_t steps = 0;
    int64_t checkpoints = 0;
    std::string wrong;
    while (wrong.empty() && (steps < 4000 || std::chrono::steady_clock::now() < stop_at)) {
        for (size_t n = driver.burst_length(); n > 0; --n, ++steps) {
            driver.step();
            host_idle();
        }
        take_log();
        driver.buffers_readable();
        let_vectors_pass(2);
        wrong = check_bindings(instances, frequency_signal, driver);
        driver.settled();
        ++checkpoints;
    }
    EXPECT_EQ(wrong, "") << "at checkpoint " << checkpoints << ", after " << steps << " messages";

    let_vectors_pass(4);
    host_audio_stop();
    take_log();
    EXPECT_TRUE(lines_whole) << "a logger's line arrived cut or mixed";
    EXPECT_GT(logger_lines, 0);
    EXPECT_EQ(logger_lines + (host_log_dropped() - dropped_before), lines_logged.load())
        << "every line arrives or is counted as dropped";
    EXPECT_EQ(check_bindings(instances, frequency_signal, driver), "") << "after audio stopped";
    // A figure, not a pass mark: the machine may deschedule either thread.
    const double waited_us = static_cast<double>(cache_guard_longest_wait_ns()) / 1000.0;
    const double vector_us = 64.0 / samplerate * 1e6;
    std::printf("longest wait of the main thread for the cache guard: %.1f us (a vector: %.0f us)\n",
                waited_us, vector_us);
    ::testing::Test::RecordProperty("longest_guard_wait_us", std::to_string(waited_us));
    EXPECT_GT(driver.requests(), 1000);
    EXPECT_GT(driver.large_requests(), 5);
    EXPECT_GT(host_buffer_read_count("w1") + host_buffer_read_count("w2"), 0)
        << "no binding reached a buffer";

    host_dsp_off();
    for (symbol* key : every_buffer_key()) {
        EXPECT_EQ(table_peek(key), nullptr) << "still cached after dspstate 0: " << key->s_name;
    }
    ASSERT_NE(table_peek(no_buffer_symbol()), nullptr);
    EXPECT_EQ(table_peek(no_buffer_symbol())->refcount, instance_count);

    for (oscillator* x : instances) host_free_object(as_object(x));
    for (object* x : loggers) host_free_object(x);
    host_free_object(frequency_source);
    host_free_object(phase_source);
    host_buffer_free("w1");
    host_buffer_free("w2");
    host_buffer_free("big");
    EXPECT_EQ(memory_live_bytes(), baseline) << "memory still held after everything was freed";
    host_quit();
}

INSTANTIATE_TEST_SUITE_P(shapes, selection_threads, ::testing::ValuesIn(shapes),
                         [](const ::testing::TestParamInfo<run_shape>& info) {
                             return std::to_string(info.param.threads) + "_threads";
                         });

}  // namespace

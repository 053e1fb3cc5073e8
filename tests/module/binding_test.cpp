// Binding an instance to the table of its selection: keys, sharing, the size
// rules, windows past the data, refresh, fall-backs, the position carry and
// the hand-over of prepared bindings to the audio thread.
#include "tables/binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/memory.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "tables/cache.h"
#include "tables/fall_back.h"
#include "tables/handover.h"
#include "tables/selection.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// Distinct, exactly representable samples: sample k holds k / 4 + 1.
std::vector<float> numbered(int64_t count) {
    std::vector<float> v;
    for (int64_t k = 0; k < count; ++k) v.push_back(static_cast<float>(k) * 0.25f + 1.0f);
    return v;
}

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override { module_env_start(); }

    void TearDown() override {
        for (oscillator* x : made_) host_free_object(as_object(x));
        for (const std::string& name : buffers_) host_buffer_free(name);
        table_turn(nullptr);  // what the bindings handed back
    }

    oscillator* make() {
        oscillator* x = new_osc();
        made_.push_back(x);
        return x;
    }

    void free_now(oscillator* x) {
        std::erase(made_, x);
        host_free_object(as_object(x));
    }

    void buffer(const std::string& name, int32_t channels, const std::vector<float>& samples) {
        std::string error;
        ASSERT_TRUE(host_buffer_set(name, channels, samples, &error)) << error;
        if (std::find(buffers_.begin(), buffers_.end(), name) == buffers_.end()) {
            buffers_.push_back(name);
        }
    }

    // The window recorded as the request handler records it, then bound in
    // the chain as a chain build binds it.
    static void bind(oscillator* x, const std::string& name, int64_t offset, int64_t size,
                     bool reload = false) {
        x->buffer_offset = offset;
        x->buffer_sizeinsamps = size;
        x->reload_pending = reload ? 1 : 0;
        x->dsp_active = 1;
        osc_bind(x, gensym(name.c_str()));
    }

    // A request handled in the chain: prepared here, for this thread to take
    // as the audio thread would (osc_bind_pending).
    static void post(oscillator* x, const std::string& name, int64_t offset, int64_t size) {
        x->dsp_active = 1;
        std::vector<atom> request = atoms(offset, name.c_str(), size);
        osc_set_deferred(x, nullptr, 3, request.data());
    }

    static wavetable* default_table() { return table_peek(no_buffer_symbol()); }

    // Two new instances bound to one window; the table they share.
    wavetable* make_sharers(oscillator** a, oscillator** b, const std::string& name,
                            int64_t offset, int64_t size) {
        *a = make();
        *b = make();
        bind(*a, name, offset, size);
        bind(*b, name, offset, size);
        EXPECT_EQ((*a)->table, (*b)->table);
        return (*a)->table;
    }

    std::vector<oscillator*> made_;
    std::vector<std::string> buffers_;
};

// Holds the cache guard on a thread of its own until released.
class guard_holder {
public:
    guard_holder() {
        thread_ = std::thread([this] {
            cache_guard guard;
            held_ = true;
            while (!release_) std::this_thread::yield();
        });
        while (!held_) std::this_thread::yield();
    }
    ~guard_holder() { release(); }
    void release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

TEST_F(BindingTest, KeyTexts) {
    const struct {
        const char* name;
        int64_t offset;
        int64_t size;
        const char* text;
    } cases[] = {
        {"wave", 0, -1, "wave_0_-1_0"},
        {"wave", 128, 1024, "wave_128_1024_0"},
        {"wave", 0, 0, "wave_0_0_0"},
        {"my wave", 7, 3, "my wave_7_3_0"},
        {"wave", 2147483647, -2147483648LL, "wave_2147483647_-2147483648_0"},
    };
    for (const auto& c : cases) {
        symbol* key = table_key_for(gensym(c.name), c.offset, c.size);
        ASSERT_NE(key, nullptr) << c.text;
        EXPECT_EQ(key, gensym(c.text)) << key->s_name;
    }
    EXPECT_EQ(table_key_for(no_buffer_symbol(), 5, 16), no_buffer_symbol());
}

TEST_F(BindingTest, LongKeysAreNeverTruncated) {
    std::string a(600, 'w');
    std::string b = a;
    b[550] = 'v';
    symbol* ka = table_key_for(gensym(a.c_str()), 0, 16);
    symbol* kb = table_key_for(gensym(b.c_str()), 0, 16);
    ASSERT_NE(ka, nullptr);
    ASSERT_NE(kb, nullptr);
    EXPECT_NE(ka, kb);
    EXPECT_EQ(std::string(ka->s_name), a + "_0_16_0");

    // Right at the edge of the short text, too.
    const std::string edge(511 - std::string("_0_16_0").size(), 'e');
    EXPECT_EQ(std::string(table_key_for(gensym(edge.c_str()), 0, 16)->s_name), edge + "_0_16_0");
    EXPECT_EQ(std::string(table_key_for(gensym((edge + "f").c_str()), 0, 16)->s_name),
              edge + "f_0_16_0");
}

TEST_F(BindingTest, OutOfTheChainOnlyRecordsTheName) {
    buffer("bind_out", 1, numbered(1024));
    oscillator* x = make();
    wavetable* table = x->table;
    x->reload_pending = 1;
    const int64_t reads = host_buffer_read_count("bind_out");
    osc_bind(x, gensym("bind_out"));
    EXPECT_EQ(x->buffer, gensym("bind_out"));
    EXPECT_EQ(x->table, table);
    EXPECT_EQ(x->table_key, nullptr);
    EXPECT_EQ(x->reload_pending, 1);
    EXPECT_EQ(host_buffer_read_count("bind_out"), reads);
}

TEST_F(BindingTest, NoBufferBindsTheDefaultTable) {
    oscillator* x = make();
    wavetable* d = default_table();
    const int32_t held = d->refcount;
    bind(x, "", 0, 0, true);
    EXPECT_EQ(x->table_key, no_buffer_symbol());
    EXPECT_EQ(x->table, d);
    EXPECT_EQ(d->refcount, held + 1);
    EXPECT_EQ(x->prepared, nullptr);
    EXPECT_EQ(x->reload_pending, 0);
}

// The three size rules, the 513 rule, the channel stride and windows that
// reach past the data. Buffers hold exactly their samples, so the address
// sanitizer build proves that nothing past them is read.
TEST_F(BindingTest, SizeRulesAndWindows) {
    const struct {
        const char* reason;
        int32_t frames;
        int32_t channels;
        int64_t offset;
        int64_t size;
        int32_t points;
        bool guard_from_buffer;  // count 513: the guard is the 513th sample
    } cases[] = {
        {"size -1: the whole buffer", 1024, 1, 0, -1, 1024, false},
        {"size -1 from offset 24", 1024, 1, 24, -1, 1000, false},
        {"size 0, 1000 frames: count 513", 1000, 1, 0, 0, 512, true},
        {"size 0, exactly 512 frames", 512, 1, 0, 0, 512, false},
        {"size 0, 513 frames", 513, 1, 0, 0, 512, true},
        {"size 16", 1024, 1, 0, 16, 16, false},
        {"size 3, not a power of two", 1024, 1, 0, 3, 3, false},
        {"stereo, offset 1: the second channel", 8, 2, 1, 4, 4, false},
        {"stereo, offset 1, to the end: all four frames of channel 1", 4, 2, 1, -1, 4, false},
        {"stereo, offset 4 (frame 2 of channel 0), to the end", 8, 2, 4, -1, 6, false},
        {"stereo, offset 10 (frame 5 of channel 0), to the end", 8, 2, 10, -1, 3, false},
        {"stereo, offset 11 (frame 5 of channel 1), to the end", 8, 2, 11, -1, 3, false},
        {"stereo, the last sample, to the end", 8, 2, 15, -1, 1, false},
        {"three channels, offset 7 (frame 2 of channel 1), to the end", 5, 3, 7, -1, 3, false},
        {"explicit size past the end: zeros", 1024, 1, 1020, 16, 16, false},
        {"size 0 past the end: zeros and a zero guard", 600, 1, 500, 0, 512, true},
        {"stereo size 0 past the end", 300, 2, 3, 0, 512, false},
        {"size 1", 10, 1, 9, 1, 1, false},
    };
    int serial = 0;
    for (const auto& c : cases) {
        const std::string name = "bind_rules_" + std::to_string(serial++);
        const int64_t total = int64_t{c.frames} * c.channels;
        const std::vector<float> samples = numbered(total);
        buffer(name, c.channels, samples);
        auto sample = [&](int64_t point) {
            const int64_t at = c.offset + point * c.channels;
            return at < total ? static_cast<double>(samples[at]) : 0.0;
        };

        oscillator* x = make();
        x->phase = 0.25;
        bind(x, name, c.offset, c.size);
        wavetable* t = x->table;
        ASSERT_NE(t, nullptr) << c.reason;
        ASSERT_NE(t, default_table()) << c.reason;
        EXPECT_EQ(x->table_key, table_key_for(gensym(name.c_str()), c.offset, c.size)) << c.reason;
        EXPECT_EQ(table_peek(x->table_key), t) << c.reason;
        EXPECT_EQ(t->refcount, 1) << c.reason;
        ASSERT_EQ(t->size, c.points) << c.reason;
        EXPECT_EQ(t->mask, c.points - 1) << c.reason;
        for (int32_t i = 0; i < c.points; ++i) {
            const double next = sample(i + 1 < c.points ? i + 1 : 0);
            ASSERT_EQ(t->points[2 * i], sample(i)) << c.reason << ", point " << i;
            ASSERT_EQ(t->points[2 * i + 1], next - sample(i)) << c.reason << ", slope " << i;
        }
        const double* guard = t->points + 2 * c.points;
        if (c.guard_from_buffer) {
            EXPECT_EQ(guard[0], sample(512)) << c.reason;
            EXPECT_EQ(guard[1], 0.0) << c.reason;
        } else {
            EXPECT_EQ(guard[0], t->points[0]) << c.reason;
            EXPECT_EQ(guard[1], t->points[1]) << c.reason;
        }
        EXPECT_EQ(x->phase_offset, 0.25 * t->size_real) << c.reason;
        EXPECT_EQ(x->buffer, gensym(name.c_str())) << c.reason;
    }
}

// Every way a selection can fail to give a table: the instance plays the
// cosine, keeps the name it asked for and, for a request, says why in one
// line; a binding that no request armed (a rebuild) says nothing.
TEST_F(BindingTest, FallsBackSaysWhyAndKeepsTheName) {
    buffer("bind_fb_mono", 1, numbered(1024));
    buffer("bind_fb_empty", 1, {});
    buffer("bind_fb_busy", 1, numbered(1024));
    oscillator* other = make();
    symbol* not_a_buffer = gensym("bind_fb_not_a_buffer");
    std::atomic_ref<object*>(not_a_buffer->s_thing).store(as_object(other));

    const struct {
        const char* reason;
        const char* name;
        int64_t offset;
        int64_t size;
        int64_t cap;  // the host's cap on one allocation while it binds
        const char* line;
    } cases[] = {
        {"no object bound to the name", "bind_fb_nothing_here", 0, -1, memory_no_cap,
         "orvix~: no buffer named \"bind_fb_nothing_here\": playing the cosine"},
        {"an object of another class", "bind_fb_not_a_buffer", 0, -1, memory_no_cap,
         "orvix~: \"bind_fb_not_a_buffer\" names an object of class orvix~, not a buffer~: playing the cosine"},
        {"offset at the end, size -1", "bind_fb_mono", 1024, -1, memory_no_cap,
         "orvix~: buffer \"bind_fb_mono\": window starts at sample 1024 of 1024: playing the "
         "cosine"},
        {"offset past the end, size -1", "bind_fb_mono", 5000, -1, memory_no_cap,
         "orvix~: buffer \"bind_fb_mono\": window starts at sample 5000 of 1024: playing the "
         "cosine"},
        {"offset past the end, explicit size", "bind_fb_mono", 2000, 16, memory_no_cap,
         "orvix~: buffer \"bind_fb_mono\": window starts at sample 2000 of 1024: playing the "
         "cosine"},
        {"offset at the end, size 0", "bind_fb_mono", 1024, 0, memory_no_cap,
         "orvix~: buffer \"bind_fb_mono\": window starts at sample 1024 of 1024: playing the "
         "cosine"},
        {"negative offset", "bind_fb_mono", -1, 16, memory_no_cap,
         "orvix~: buffer \"bind_fb_mono\": window starts at sample -1 of 1024: playing the "
         "cosine"},
        {"a buffer without samples", "bind_fb_empty", 0, 0, memory_no_cap,
         "orvix~: buffer \"bind_fb_empty\" gives no samples: playing the cosine"},
        {"a buffer being changed", "bind_fb_busy", 0, 16, memory_no_cap,
         "orvix~: buffer \"bind_fb_busy\" is being changed: playing the cosine"},
        {"no memory for the points", "bind_fb_mono", 0, 1000, 4096,
         "orvix~: buffer \"bind_fb_mono\": cannot make a table of 1000 points: out of memory: "
         "playing the cosine"},
    };
    host_buffer_set_busy("bind_fb_busy", true);
    host_take_log();
    wavetable* d = default_table();
    for (const auto& c : cases) {
        for (bool requested : {true, false}) {
            SCOPED_TRACE(std::string(c.reason) + (requested ? "" : ", no request"));
            oscillator* x = make();
            bind(x, "bind_fb_mono", 0, 64);  // a buffer table to give up
            symbol* held_key = x->table_key;
            ASSERT_NE(x->table, d);
            x->position = 33.5;
            x->phase = 0.5;
            const int32_t default_count = d->refcount;

            if (requested) fall_back_arm(x);
            memory_set_cap(c.cap);
            bind(x, c.name, c.offset, c.size, true);
            memory_set_cap(memory_no_cap);
            EXPECT_EQ(x->table, d);
            EXPECT_EQ(x->table_key, no_buffer_symbol());
            EXPECT_EQ(d->refcount, default_count + 1);
            EXPECT_EQ(table_peek(held_key), nullptr) << "the previous table is freed";
            EXPECT_EQ(x->position, 0.0);
            EXPECT_EQ(x->phase_offset, 0.5 * 16384.0);
            EXPECT_EQ(x->buffer, gensym(c.name));
            EXPECT_EQ(x->reload_pending, 0);
            const std::vector<std::string> log = host_take_log();
            if (requested) {
                EXPECT_EQ(log, std::vector<std::string>{c.line});
            } else {
                EXPECT_TRUE(log.empty());
            }
            bind(x, c.name, c.offset, c.size, true);
            EXPECT_TRUE(host_take_log().empty()) << "once per request";
            free_now(x);
        }
    }
    host_buffer_set_busy("bind_fb_busy", false);
    std::atomic_ref<object*>(not_a_buffer->s_thing).store(nullptr);
}

TEST_F(BindingTest, EqualSelectionsShareOneCountedTable) {
    buffer("bind_share", 1, numbered(1024));
    oscillator* a = make();
    oscillator* b = make();
    oscillator* c = make();
    bind(a, "bind_share", 0, 512);
    bind(b, "bind_share", 0, 512);
    bind(c, "bind_share", 0, 256);
    wavetable* shared = a->table;
    symbol* key = a->table_key;
    EXPECT_EQ(b->table, shared);
    EXPECT_EQ(b->table_key, key);
    EXPECT_EQ(shared->refcount, 2);
    EXPECT_NE(c->table, shared) << "another size, another table";
    EXPECT_EQ(c->table->refcount, 1);

    bind(a, "", 0, 0);
    EXPECT_EQ(shared->refcount, 1);
    EXPECT_EQ(table_peek(key), shared);
    free_now(b);
    EXPECT_EQ(table_peek(key), nullptr) << "the last holder is gone";

    // The next selection of that window builds a new table.
    bind(a, "bind_share", 0, 512);
    ASSERT_NE(a->table, nullptr);
    EXPECT_EQ(a->table->refcount, 1);
    EXPECT_EQ(table_peek(key), a->table);
}

// The integer part is reduced modulo the new size (floor modulo: -1 is the
// last point), the fraction kept; the values are worked by hand.
TEST_F(BindingTest, PositionIsCarriedIntoTheNewTableModuloItsSize) {
    buffer("bind_carry", 1, numbered(1024));
    const struct {
        int32_t points;
        double before;
        double after;
    } cases[] = {
        {512, 700.75, 188.75},    // 700 - 512 = 188, the fraction kept
        {512, -3.5, 508.5},       // -3 is point 509, then the fraction -0.5
        {512, 100.25, 100.25},    // inside the table: unchanged
        {512, 511.5, 511.5},
        {512, 512.0, 0.0},
        {512, -0.25, -0.25},      // truncates to 0
        {512, 1.0e12 + 0.5, 0.5}, // 1e12 is a multiple of 4096
        {600, 700.75, 100.75},
        {600, 1250.25, 50.25},    // two tables out
        {600, -3.5, 596.5},       // -3 is point 597
        {600, -1200.5, -0.5},     // -1200 is point 0; the fraction stays negative
        {600, 599.5, 599.5},
        {600, 1.0e12 + 0.5, 400.5}, // 1e12 = 1666666666 * 600 + 400
        {7, -1.0, 6.0},
        {512, nan_value, 0.0},    // not a number restarts at 0
        {512, inf_value, 0.0},
        {600, -inf_value, 0.0},
        {600, 1.0e300, 0.0},
    };
    for (const auto& c : cases) {
        oscillator* x = make();
        bind(x, "", 0, 0);
        x->position = c.before;
        bind(x, "bind_carry", 0, c.points);
        ASSERT_EQ(x->table->size, c.points);
        EXPECT_EQ(x->position, c.after) << "from " << c.before << " into " << c.points;
        free_now(x);
    }
}

TEST_F(BindingTest, SameKeyWithoutReloadReadsNoBuffer) {
    buffer("bind_same", 1, numbered(1024));
    oscillator* x = make();
    bind(x, "bind_same", 0, 512);
    wavetable* t = x->table;
    x->position = 300.5;
    const int64_t reads = host_buffer_read_count("bind_same");
    bind(x, "bind_same", 0, 512);
    EXPECT_EQ(host_buffer_read_count("bind_same"), reads);
    EXPECT_EQ(x->table, t);
    EXPECT_EQ(t->refcount, 1);
    EXPECT_EQ(x->position, 300.5);
}

TEST_F(BindingTest, ReloadRefreshesEverySharer) {
    buffer("bind_reload", 1, numbered(1024));
    oscillator* a = nullptr;
    oscillator* b = nullptr;
    wavetable* t = make_sharers(&a, &b, "bind_reload", 8, 256);

    std::vector<float> fresh = numbered(1024);
    for (float& s : fresh) s = -s;
    buffer("bind_reload", 1, fresh);
    const int64_t reads = host_buffer_read_count("bind_reload");
    bind(a, "bind_reload", 8, 256, true);
    EXPECT_EQ(host_buffer_read_count("bind_reload"), reads + 1);
    EXPECT_EQ(a->table, t);
    EXPECT_EQ(b->table, t) << "the sharer reads the same record";
    EXPECT_EQ(t->refcount, 2);
    EXPECT_EQ(t->points[0], static_cast<double>(fresh[8]));
    EXPECT_EQ(t->points[2 * 255], static_cast<double>(fresh[8 + 255]));
    EXPECT_EQ(t->points[2 * 255 + 1], static_cast<double>(fresh[8]) - fresh[8 + 255]);
    EXPECT_EQ(t->points[2 * 256], t->points[0]) << "guard";
}

TEST_F(BindingTest, RefreshFromAShrunkBuffer) {
    buffer("bind_shrink", 1, numbered(1024));
    oscillator* a = make();
    oscillator* b = make();
    bind(a, "bind_shrink", 0, 512);
    bind(b, "bind_shrink", 200, 16);
    wavetable* ta = a->table;
    wavetable* tb = b->table;
    oscillator* c = make();
    bind(c, "bind_shrink", 200, 16);
    const double kept = tb->points[0];

    const std::vector<float> small = numbered(100);
    buffer("bind_shrink", 1, small);

    // The window keeps its 512 points; those past the data are 0.
    bind(a, "bind_shrink", 0, 512, true);
    EXPECT_EQ(a->table, ta);
    ASSERT_EQ(ta->size, 512);
    for (int32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(ta->points[2 * i], i < 100 ? static_cast<double>(small[i]) : 0.0) << i;
    }

    // A window that now starts past the end falls back, as a build would;
    // the sharer keeps the table as it was.
    bind(b, "bind_shrink", 200, 16, true);
    EXPECT_EQ(b->table, default_table());
    EXPECT_EQ(c->table, tb);
    EXPECT_EQ(tb->refcount, 1);
    EXPECT_EQ(tb->points[0], kept);
}

TEST_F(BindingTest, BusyBufferSkipsTheRefresh) {
    buffer("bind_busy", 1, numbered(1024));
    oscillator* x = make();
    bind(x, "bind_busy", 0, 64);
    wavetable* t = x->table;
    std::vector<float> fresh(1024, 9.0f);
    buffer("bind_busy", 1, fresh);
    host_buffer_set_busy("bind_busy", true);
    const int64_t reads = host_buffer_read_count("bind_busy");
    bind(x, "bind_busy", 0, 64, true);
    host_buffer_set_busy("bind_busy", false);
    EXPECT_EQ(host_buffer_read_count("bind_busy"), reads);
    EXPECT_EQ(x->table, t) << "kept, not fallen back";
    EXPECT_EQ(t->points[0], 1.0) << "the old points stay";
    EXPECT_EQ(t->refcount, 1);
    EXPECT_EQ(x->reload_pending, 0);
}

TEST_F(BindingTest, BindingReappliesTheFrequencyForTheNewTable) {
    buffer("bind_freq", 1, numbered(1024));
    oscillator* x = make();
    x->samplerate = 44100.0;
    x->samplerate_inv = 1.0 / 44100.0;
    x->nyquist = 22050.0;
    x->frequency = 441.0;
    bind(x, "bind_freq", 0, 512);
    EXPECT_NEAR(x->increment, 5.12, 1e-12) << "441 Hz on 512 points: 512 / 100";
    EXPECT_EQ(x->frequency, 441.0);
    bind(x, "bind_freq_missing", 0, 512);
    EXPECT_NEAR(x->increment, 163.84, 1e-12) << "after the fall-back: 16384 / 100";
}

TEST_F(BindingTest, FailedBuildLeaksNothing) {
    buffer("bind_nomem", 1, numbered(4096));
    oscillator* x = make();
    bind(x, "", 0, 0);
    table_key_for(gensym("bind_nomem"), 0, 4096);  // interned before measuring
    const int64_t live = memory_live_bytes();
    memory_set_cap(1024);
    bind(x, "bind_nomem", 0, 4096);
    memory_set_cap(memory_no_cap);
    EXPECT_EQ(x->table, default_table());
    EXPECT_EQ(table_peek(gensym("bind_nomem_0_4096_0")), nullptr);
    EXPECT_EQ(memory_live_bytes(), live);
}

// The audio thread's entry never waits: with the guard busy the prepared
// binding stays, and the next call takes it.
TEST_F(BindingTest, BusyGuardLeavesThePreparedBinding) {
    buffer("bind_pending", 1, numbered(1024));
    oscillator* x = make();
    bind(x, "", 0, 0);
    wavetable* before = x->table;
    post(x, "bind_pending", 0, 128);
    EXPECT_EQ(x->reload_pending, 0) << "consumed where the request was handled";
    EXPECT_EQ(table_peek(gensym("bind_pending_0_128_0"))->size, 128) << "built there too";
    {
        guard_holder busy;
        osc_bind_pending(x);
        EXPECT_EQ(x->table, before);
        EXPECT_NE(x->prepared, nullptr);
        EXPECT_NE(shared_load(x->prepared), nullptr);
    }
    osc_bind_pending(x);
    ASSERT_NE(x->table, before);
    EXPECT_EQ(x->table->size, 128);
    EXPECT_EQ(x->table_key, gensym("bind_pending_0_128_0"));
    EXPECT_EQ(x->prepared, nullptr);
    EXPECT_EQ(x->prepared, nullptr);
}

// What the audio thread's binding gives up comes back to the main thread,
// which frees it: the last reference on a table, replaced points, and a
// binding that a newer request replaced before it was taken.
TEST_F(BindingTest, MainThreadFreesWhatTheAudioThreadGaveUp) {
    buffer("bind_back", 1, numbered(1024));
    oscillator* x = make();
    bind(x, "", 0, 0);
    table_key_for(gensym("bind_back"), 0, 64);  // interned before measuring
    table_key_for(gensym("bind_back"), 0, 32);
    const int64_t live = memory_live_bytes();
    const memory_counters before = memory_get_counters(THREAD_MAIN);

    post(x, "bind_back", 0, 64);
    post(x, "bind_back", 0, 32);  // replaces the first before it is taken
    EXPECT_EQ(table_peek(gensym("bind_back_0_64_0")), nullptr) << "released at once";
    osc_bind_pending(x);
    EXPECT_EQ(x->table_key, gensym("bind_back_0_32_0")) << "the latest request wins";
    wavetable* t = x->table;
    const double* old_points = t->points;

    buffer("bind_back", 1, std::vector<float>(1024, 0.5f));
    post(x, "bind_back", 0, 32);
    EXPECT_EQ(t->points, old_points) << "nothing changes before the audio thread binds";
    buffer("bind_back", 1, std::vector<float>(1024, -0.5f));
    osc_bind_pending(x);
    EXPECT_EQ(x->table, t);
    EXPECT_NE(t->points, old_points);
    EXPECT_EQ(t->points[0], 0.5) << "the contents as the request was handled";
    EXPECT_EQ(t->refcount, 2) << "the given-up reference waits for the main turn";
    table_turn(nullptr);
    EXPECT_EQ(t->refcount, 1);

    post(x, "", 0, 0);
    osc_bind_pending(x);
    EXPECT_EQ(x->table, default_table());
    EXPECT_NE(table_peek(gensym("bind_back_0_32_0")), nullptr) << "freed at the main turn only";
    table_turn(nullptr);
    EXPECT_EQ(table_peek(gensym("bind_back_0_32_0")), nullptr);
    EXPECT_EQ(memory_live_bytes(), live);
    const memory_counters after = memory_get_counters(THREAD_MAIN);
    EXPECT_EQ(after.new_calls - before.new_calls, after.free_calls - before.free_calls);
}

// A chain build soon after the audio thread took a fall-back, before the
// main thread's turn: the table the instance gave up, which only the handed-
// back binding still holds, is not bound again (a device-driven host builds
// the chain with no turn between, a lock-step one after a turn).
TEST_F(BindingTest, AChainBuildBindsNoTableOnlyAGivenUpBindingHolds) {
    buffer("bind_given_up", 1, numbered(600));
    oscillator* x = make();
    bind(x, "bind_given_up", 64, 0);
    ASSERT_EQ(x->table->size, 512);
    buffer("bind_given_up", 1, numbered(16));  // the window now starts past the data
    post(x, "bind_given_up", 64, 0);
    osc_bind_pending(x);
    ASSERT_EQ(x->table, default_table());
    bind(x, "bind_given_up", 64, 0);
    EXPECT_EQ(x->table, default_table()) << "the window still starts past the data";
    EXPECT_EQ(table_peek(gensym("bind_given_up_64_0_0")), nullptr);
}

// Memory the host refuses while audio runs: a table that cannot be built
// falls back, as a chain build does; a binding record that cannot be had
// keeps the request waiting for a later main turn.
TEST_F(BindingTest, RefusedMemoryFallsBackOrWaits) {
    buffer("bind_refused", 1, numbered(4096));
    oscillator* x = make();
    bind(x, "", 0, 0);
    table_key_for(gensym("bind_refused"), 0, 4096);  // interned before measuring
    const int64_t live = memory_live_bytes();
    x->position = 12.5;

    memory_set_cap(1024);
    post(x, "bind_refused", 0, 4096);
    memory_set_cap(memory_no_cap);
    osc_bind_pending(x);
    EXPECT_EQ(x->table, default_table());
    EXPECT_EQ(x->position, 0.0) << "a fall-back restarts the position";
    EXPECT_EQ(table_peek(gensym("bind_refused_0_4096_0")), nullptr);
    table_turn(nullptr);
    EXPECT_EQ(memory_live_bytes(), live);

    memory_set_cap(0);
    post(x, "bind_refused", 0, 4096);
    memory_set_cap(memory_no_cap);
    EXPECT_EQ(x->prepared, nullptr);
    EXPECT_EQ(x->waiting, 1);
    table_turn(nullptr);
    osc_bind_pending(x);
    ASSERT_NE(x->table, default_table());
    EXPECT_EQ(x->table->size, 4096);
    EXPECT_EQ(x->prepared, nullptr);
}

// Two refreshes of one shared table bound in the other order than they were
// handled: the later read stays.
TEST_F(BindingTest, LaterRefreshWinsWhateverTheBindingOrder) {
    buffer("bind_order", 1, numbered(256));
    oscillator* a = nullptr;
    oscillator* b = nullptr;
    wavetable* t = make_sharers(&a, &b, "bind_order", 0, 16);
    buffer("bind_order", 1, std::vector<float>(256, 2.0f));
    post(a, "bind_order", 0, 16);
    buffer("bind_order", 1, std::vector<float>(256, 3.0f));
    post(b, "bind_order", 0, 16);
    osc_bind_pending(b);
    EXPECT_EQ(t->points[0], 3.0);
    osc_bind_pending(a);
    EXPECT_EQ(t->points[0], 3.0) << "the older refresh is dropped";
    table_turn(nullptr);
    EXPECT_EQ(t->refcount, 2);
}

// Refreshes whose requesters let go of them before the audio thread took
// them (a newer request, the instance freed): the later read waits on the
// table for any other holder's call, and goes with the table when the last
// holder leaves.
TEST_F(BindingTest, ARefreshLetGoOfWaitsOnItsTableForTheOtherHolders) {
    buffer("bind_let_go", 1, numbered(256));
    symbol* key = table_key_for(gensym("bind_let_go"), 0, 16);  // interned before measuring
    const int64_t live = memory_live_bytes();
    oscillator* a = nullptr;
    oscillator* b = nullptr;
    wavetable* t = make_sharers(&a, &b, "bind_let_go", 0, 16);
    oscillator* c = make();
    bind(c, "bind_let_go", 0, 16);

    buffer("bind_let_go", 1, std::vector<float>(256, 2.0f));
    post(a, "bind_let_go", 0, 16);
    buffer("bind_let_go", 1, std::vector<float>(256, 3.0f));
    post(b, "bind_let_go", 0, 16);
    post(b, "", 0, 0);  // the later read is let go of first
    post(a, "", 0, 0);
    EXPECT_EQ(t->points[0], 1.0) << "nothing changes before a holder's call";
    EXPECT_EQ(t->refcount, 3) << "the replaced records hold no reference";
    osc_refit(c);
    EXPECT_EQ(t->points[0], 3.0) << "the later read stays";
    EXPECT_EQ(t->refresh, nullptr);
    osc_bind_pending(a);
    osc_bind_pending(b);
    table_turn(nullptr);
    EXPECT_EQ(t->refcount, 1);

    buffer("bind_let_go", 1, std::vector<float>(256, 4.0f));
    post(c, "bind_let_go", 0, 16);
    free_now(c);
    table_turn(nullptr);
    EXPECT_EQ(table_peek(key), nullptr) << "no holder is left";
    free_now(a);
    free_now(b);
    table_turn(nullptr);
    EXPECT_EQ(memory_live_bytes(), live) << "the waiting refresh went with its table";
}

TEST_F(BindingTest, NothingIsPreparedOutOfTheChain) {
    buffer("bind_idle", 1, numbered(64));
    oscillator* x = make();
    std::vector<atom> request = atoms(0, "bind_idle", 16);
    osc_set_deferred(x, nullptr, 3, request.data());
    EXPECT_EQ(x->prepared, nullptr);
    osc_bind_pending(x);
    EXPECT_EQ(x->table_key, nullptr);
    EXPECT_EQ(x->reload_pending, 1);
    EXPECT_EQ(host_buffer_read_count("bind_idle"), 0);
}

// Through the host: chain builds and audio vectors drive the bindings.
class BindingInTheChainTest : public BindingTest {
protected:
    void TearDown() override {
        host_dsp_off();
        BindingTest::TearDown();
    }
};

TEST_F(BindingInTheChainTest, ChainBuildBindsTheSelection) {
    buffer("chain_build", 1, numbered(1024));
    oscillator* x = make();
    ASSERT_TRUE(host_send(as_object(x), 0, "set", atoms("chain_build", 0, 256)));
    EXPECT_EQ(x->table_key, nullptr) << "out of the chain nothing is read";
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(x->table_key, gensym("chain_build_0_256_0"));
    ASSERT_NE(x->table, nullptr);
    EXPECT_EQ(x->table->size, 256);
    host_dsp_off();
    EXPECT_EQ(x->table, nullptr);
    EXPECT_EQ(table_peek(gensym("chain_build_0_256_0")), nullptr) << "released at dspstate 0";
}

TEST_F(BindingInTheChainTest, RequestInTheChainBindsAtTheNextVector) {
    buffer("chain_next", 1, numbered(1024));
    oscillator* x = make();
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(x->table, default_table());
    ASSERT_TRUE(host_send(as_object(x), 0, "set", atoms("chain_next", 0, 64)));
    EXPECT_NE(x->prepared, nullptr);
    host_run_vectors(1);
    EXPECT_EQ(x->prepared, nullptr);
    EXPECT_EQ(x->table_key, gensym("chain_next_0_64_0"));
    EXPECT_EQ(x->table->size, 64);
}

TEST_F(BindingInTheChainTest, BusyGuardOnTheAudioThreadKeepsPlaying) {
    buffer("chain_busy", 1, numbered(1024));
    oscillator* x = make();
    ASSERT_TRUE(host_dsp_on());
    wavetable* before = x->table;
    ASSERT_TRUE(host_send(as_object(x), 0, "set", atoms("chain_busy", 0, 64)));
    {
        cache_guard busy;  // the audio thread must not wait for it
        host_run_vectors(2);
    }
    EXPECT_EQ(x->table, before);
    EXPECT_NE(x->prepared, nullptr);
    host_run_vectors(1);
    EXPECT_EQ(x->table_key, gensym("chain_busy_0_64_0"));
    EXPECT_EQ(x->prepared, nullptr);
}

// A buffer the host is changing when a request is handled is not a failure:
// the request waits, the current table plays on, and the main thread
// prepares it at its first turn once the buffer can be read - for a build
// and for a refresh alike.
TEST_F(BindingInTheChainTest, BusyBufferLeavesTheRequestWaiting) {
    buffer("chain_busy_buffer", 1, numbered(1024));
    oscillator* x = make();
    ASSERT_TRUE(host_dsp_on());
    wavetable* before = x->table;

    host_buffer_set_busy("chain_busy_buffer", true);
    ASSERT_TRUE(host_send(as_object(x), 0, "set", atoms("chain_busy_buffer", 0, 64)));
    host_run_vectors(3);
    EXPECT_EQ(x->table, before) << "no fall-back while the buffer is busy";
    EXPECT_EQ(x->waiting, 1);
    EXPECT_EQ(x->reload_pending, 1);
    host_buffer_set_busy("chain_busy_buffer", false);
    host_idle();
    host_run_vectors(1);
    EXPECT_EQ(x->table_key, gensym("chain_busy_buffer_0_64_0"));
    ASSERT_EQ(x->table->size, 64);
    EXPECT_EQ(x->prepared, nullptr);

    buffer("chain_busy_buffer", 1, std::vector<float>(1024, 0.5f));
    host_buffer_set_busy("chain_busy_buffer", true);
    ASSERT_TRUE(host_send(as_object(x), 0, "set", atoms("chain_busy_buffer", 0, 64)));
    host_run_vectors(2);
    EXPECT_EQ(x->table->points[0], 1.0) << "the refresh waits too";
    EXPECT_EQ(x->reload_pending, 1);
    EXPECT_EQ(x->table->refcount, 1) << "a waiting refresh holds no extra reference";
    host_buffer_set_busy("chain_busy_buffer", false);
    host_idle();
    host_run_vectors(1);
    EXPECT_EQ(x->table->points[0], 0.5);
    EXPECT_EQ(x->reload_pending, 0);
    EXPECT_EQ(x->prepared, nullptr);
}

TEST_F(BindingInTheChainTest, RepeatedRequestRefreshesEverySharer) {
    buffer("chain_refresh", 1, numbered(1024));
    oscillator* a = make();
    oscillator* b = make();
    for (oscillator* x : {a, b}) {
        ASSERT_TRUE(host_send(as_object(x), 0, "set", atoms("chain_refresh", 0, 512)));
    }
    ASSERT_TRUE(host_dsp_on());
    ASSERT_EQ(a->table, b->table);
    wavetable* t = a->table;
    EXPECT_EQ(t->refcount, 2);

    buffer("chain_refresh", 1, std::vector<float>(1024, 0.5f));
    ASSERT_TRUE(host_send(as_object(a), 0, "set", atoms("chain_refresh", 0, 512)));
    host_run_vectors(1);
    EXPECT_EQ(a->table, t);
    EXPECT_EQ(b->table, t);
    EXPECT_EQ(t->points[0], 0.5);
    EXPECT_EQ(t->points[2 * 300], 0.5);
    EXPECT_EQ(t->refcount, 2);
}

}  // namespace

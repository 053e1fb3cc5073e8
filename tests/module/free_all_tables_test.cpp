// The quit task, in a program of its own: after it the cache is gone for the
// rest of the process. Every table goes whatever its count, and what runs
// afterwards (bindings, destruction, the host's own quit) touches no freed
// memory: the address sanitizer build checks that, and its leak check that
// no table was left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/memory.h"
#include "object/param_messages.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tests/support/module_env.h"

namespace {

std::vector<float> ramp(size_t n) {
    std::vector<float> v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<float>(i) * 0.5f);
    return v;
}

void bind(oscillator* x, const char* name, int64_t offset, int64_t size) {
    x->buffer_offset = offset;
    x->buffer_sizeinsamps = size;
    x->dsp_active = 1;
    osc_bind(x, gensym(name));
}

int64_t table_bytes(int64_t points) {
    return static_cast<int64_t>(sizeof(wavetable) + sizeof(table_points)) +
           (2 * points + 2) * int64_t{sizeof(double)};
}

TEST(FreeAllTablesTest, FreesHeldTablesAndLeavesLaterCallsHarmless) {
    module_env_start();
    ASSERT_TRUE(host_buffer_set("quit_a", 1, ramp(1024)));
    ASSERT_TRUE(host_buffer_set("quit_b", 2, ramp(1024)));
    oscillator* a = new_osc();
    oscillator* b = new_osc();
    oscillator* c = new_osc();
    oscillator* d = new_osc();
    bind(a, "quit_a", 0, 512);
    bind(b, "quit_b", 1, 256);
    bind(c, "quit_b", 1, 256);
    bind(d, "", 0, 0);
    ASSERT_EQ(b->table, c->table);
    ASSERT_EQ(b->table->refcount, 2);
    ASSERT_GT(d->table->refcount, 1);
    symbol* key_a = a->table_key;
    hashtab_store(table_cache, gensym("quit_empty_entry"), nullptr);

    const int64_t live = memory_live_bytes();
    free_all_tables(nullptr);
    EXPECT_EQ(table_cache, nullptr);
    EXPECT_GE(live - memory_live_bytes(), table_bytes(16384) + table_bytes(512) + table_bytes(256))
        << "the default table and both buffer tables are given back";
    ASSERT_NE(cosine_source, nullptr) << "kept for the life of the process";
    EXPECT_EQ(cosine_source[0], 1.0);

    // Everything after it is a no-op.
    table_key_for(gensym("quit_a"), 0, 64);  // interned before measuring
    const int64_t after = memory_live_bytes();
    const std::vector<float> samples = ramp(16);
    EXPECT_EQ(table_acquire(no_buffer_symbol()), nullptr);
    EXPECT_EQ(table_acquire(key_a), nullptr);
    EXPECT_EQ(table_peek(key_a), nullptr);
    table_release(key_a);
    table_release(no_buffer_symbol());
    build_default_table();
    EXPECT_EQ(table_cache, nullptr);

    // A binding finds no cache to store into: the table it built is freed
    // and the instance is left without one.
    bind(a, "quit_a", 0, 64);
    EXPECT_EQ(a->table, nullptr);
    EXPECT_EQ(a->table_key, no_buffer_symbol());
    EXPECT_EQ(memory_live_bytes(), after);

    // Setters on an instance that still points at its freed table convert
    // for no table (the address sanitizer catches a read of the old one).
    ASSERT_NE(c->table, nullptr);
    EXPECT_EQ(object_attr_setfloat(c, sym_frequency, 440.0), 0);
    EXPECT_EQ(c->increment, 0.0);
    const double offset_before = c->phase_offset;
    EXPECT_EQ(object_attr_setfloat(c, sym_phase, 0.25), 0);
    EXPECT_EQ(c->phase, 0.25);
    EXPECT_EQ(c->phase_offset, offset_before);
    osc_reset(c, 0.5);
    EXPECT_EQ(c->phase_offset, offset_before);

    // Destroying instances that still name freed tables releases nothing.
    host_free_object(as_object(b));
    host_free_object(as_object(a));
    EXPECT_LE(memory_live_bytes(), after);
    host_quit();  // destroys c and d, then runs the quit task a second time
    EXPECT_EQ(table_cache, nullptr);
}

}  // namespace

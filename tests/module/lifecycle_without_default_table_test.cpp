// When the host's allocator cannot give the cosine table its memory, there is
// no default table: instances start without a table and still take their
// creation values, converted later by their first binding.
#include <gtest/gtest.h>

#include "records/symbols.h"
#include "tables/cache.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

TEST(lifecycle_without_default_table, InstancesStartWithoutATable) {
    host_options options;
    options.memory_cap = 1024;  // far below the 16384 cosine points
    module_env_start(options);
    ASSERT_EQ(table_peek(no_buffer_symbol()), nullptr);

    oscillator* x = new_osc(atoms(440.0, 0.25));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->table, nullptr);
    EXPECT_EQ(x->table_key, nullptr);
    EXPECT_EQ(x->buffer, no_buffer_symbol());
    EXPECT_EQ(x->frequency, 440.0);
    EXPECT_EQ(x->increment, 0.0);
    EXPECT_EQ(x->phase, 0.25);
    EXPECT_EQ(x->phase_offset, 0.0);
    host_free_object(as_object(x));
}

}  // namespace

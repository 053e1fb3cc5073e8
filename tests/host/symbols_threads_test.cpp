// Interning from many threads at once.
#include <algorithm>
#include <random>
#include <thread>

#include "host/host.h"
#include "tests/host/probe.h"

namespace {

// Interns the same 3000 texts from eight threads at once and checks that each text has a single
// symbol. Each thread writes only its own row of got, so the table needs no lock, and it is read
// after the joins. The rows are then compared text by text, and the symbols of different texts
// with one another.
TEST(symbols_threads_test, every_thread_gets_the_same_symbol_for_a_text) {
    constexpr int thread_count = 8;
    constexpr int name_count = 3000;
    std::vector<std::string> names;
    for (int i = 0; i < name_count; ++i) names.push_back("concurrent_" + std::to_string(i));

    std::vector<std::vector<symbol*>> got(thread_count, std::vector<symbol*>(name_count));
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int> order(name_count);
            for (int i = 0; i < name_count; ++i) order[static_cast<size_t>(i)] = i;
            // The thread number as seed gives the threads differing orders, so new texts and ones
            // already interned by another thread are mixed.
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
            for (int i : order) {
                got[static_cast<size_t>(t)][static_cast<size_t>(i)] =
                    gensym(names[static_cast<size_t>(i)].c_str());
            }
        });
    }
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < name_count; ++i) {
        symbol* s = got[0][static_cast<size_t>(i)];
        ASSERT_NE(s, nullptr);
        ASSERT_STREQ(s->s_name, names[static_cast<size_t>(i)].c_str());
        for (int t = 1; t < thread_count; ++t) {
            ASSERT_EQ(got[static_cast<size_t>(t)][static_cast<size_t>(i)], s)
                << "thread " << t << ", " << names[static_cast<size_t>(i)];
        }
        ASSERT_EQ(gensym(names[static_cast<size_t>(i)].c_str()), s);
    }
    std::vector<symbol*> distinct = got[0];
    // Sorting brings equal pointers together, so unique returns the end only when no two texts
    // share a symbol.
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "one symbol per text";
}

}  // namespace

// The symbol-keyed hash table's contract.
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/probe.h"

namespace {

// Each test takes a table from hashtab_new to hashtab_chuck. Lookups answer with a status and
// write the value through a pointer, which is how a stored null is told from a key that is absent.
// The table keeps only the addresses it is given and leaves the values to the caller, while
// hashtab_getkeys allocates an array that the caller frees with sysmem_freeptr. The tests compare
// memory_live_bytes before and after to check both rules.
class hashtab_test : public host_fixture {};

TEST_F(hashtab_test, store_lookup_and_replace) {
    hashtab* t = hashtab_new(0);
    ASSERT_NE(t, nullptr);
    int a = 1, b = 2;
    EXPECT_EQ(hashtab_store(t, gensym("a"), &a), HASHTAB_OK);
    EXPECT_EQ(hashtab_store(t, gensym("b"), &b), HASHTAB_OK);
    EXPECT_EQ(hashtab_store(t, gensym("a"), &b), HASHTAB_OK) << "replacing";
    EXPECT_EQ(hashtab_store(t, gensym("none"), nullptr), HASHTAB_OK) << "a null value is a value";
    // Four stores but three keys, because storing "a" again replaced its value and added no entry.
    EXPECT_EQ(hashtab_getsize(t), 3);
    void* value = nullptr;
    EXPECT_EQ(hashtab_lookup(t, gensym("a"), &value), HASHTAB_OK);
    EXPECT_EQ(value, &b);
    // Made non-null first, so that the null found below must have been written by the lookup.
    value = &a;
    EXPECT_EQ(hashtab_lookup(t, gensym("none"), &value), HASHTAB_OK);
    EXPECT_EQ(value, nullptr);
    hashtab_chuck(t);
}

TEST_F(hashtab_test, lookup_of_an_absent_key_leaves_the_value_untouched) {
    hashtab* t = hashtab_new(4);
    int a = 1;
    hashtab_store(t, gensym("a"), &a);
    void* value = &a;
    EXPECT_EQ(hashtab_lookup(t, gensym("absent"), &value), HASHTAB_ABSENT);
    EXPECT_EQ(value, &a);
    // A removed key has to behave like one that was never stored, so the same check is made again,
    // this time with a null start value.
    hashtab_chuckkey(t, gensym("a"));
    value = nullptr;
    EXPECT_EQ(hashtab_lookup(t, gensym("a"), &value), HASHTAB_ABSENT);
    EXPECT_EQ(value, nullptr);
    hashtab_chuck(t);
}

TEST_F(hashtab_test, removing_never_frees_the_values) {
    hashtab* t = hashtab_new(0);
    void* first = sysmem_newptr(100);
    void* second = sysmem_newptr(200);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    hashtab_store(t, gensym("first"), first);
    hashtab_store(t, gensym("second"), second);
    // Taken with the table still alive, yet unchanged after hashtab_chuck, so this count covers
    // the two values and not the table's own storage.
    int64_t live = memory_live_bytes();
    EXPECT_EQ(hashtab_chuckkey(t, gensym("first")), HASHTAB_OK);
    EXPECT_EQ(hashtab_chuckkey(t, gensym("first")), HASHTAB_ABSENT) << "gone already";
    hashtab_chuck(t);
    EXPECT_EQ(memory_live_bytes(), live) << "both values are still the caller's";
    sysmem_freeptr(first);
    sysmem_freeptr(second);
}

TEST_F(hashtab_test, keys_come_in_insertion_order_in_memory_the_caller_frees) {
    hashtab* t = hashtab_new(0);
    int32_t count = -1;
    // Both outputs start with values that would be wrong, so the 0 and the null must come from the
    // call.
    symbol** keys = reinterpret_cast<symbol**>(&count);
    ASSERT_EQ(hashtab_getkeys(t, &count, &keys), HASHTAB_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, nullptr) << "no array for an empty table";

    // Enough keys to make the table grow several times.
    std::vector<symbol*> expected;
    for (int i = 0; i < 1000; ++i) {
        symbol* key = gensym(("key" + std::to_string(i)).c_str());
        expected.push_back(key);
        // Each key is its own value, so the lookups below can tell whether an entry was mixed up
        // with another while the table grew.
        ASSERT_EQ(hashtab_store(t, key, key), HASHTAB_OK);
    }
    // Takes out the eleventh key, to show that a removal in the middle leaves the order of the
    // others as it was.
    hashtab_chuckkey(t, expected[10]);
    expected.erase(expected.begin() + 10);
    int64_t live = memory_live_bytes();
    ASSERT_EQ(hashtab_getkeys(t, &count, &keys), HASHTAB_OK);
    // 999 keys are left, and the array takes exactly 999 pointers, with no spare room.
    EXPECT_EQ(memory_live_bytes(), live + static_cast<int64_t>(expected.size() * sizeof(symbol*)));
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::vector<symbol*>(keys, keys + count), expected);
    for (symbol* key : expected) {
        void* value = nullptr;
        ASSERT_EQ(hashtab_lookup(t, key, &value), HASHTAB_OK) << key->s_name;
        EXPECT_EQ(value, key);
    }
    sysmem_freeptr(keys);
    EXPECT_EQ(memory_live_bytes(), live);
    hashtab_chuck(t);
}

TEST_F(hashtab_test, null_arguments_fail_cleanly) {
    hashtab* t = hashtab_new(0);
    void* value = nullptr;
    int32_t count = 0;
    symbol** keys = nullptr;
    EXPECT_EQ(hashtab_store(nullptr, gensym("a"), nullptr), HASHTAB_ERROR);
    EXPECT_EQ(hashtab_store(t, nullptr, nullptr), HASHTAB_ERROR);
    EXPECT_EQ(hashtab_lookup(nullptr, gensym("a"), &value), HASHTAB_ERROR);
    EXPECT_EQ(hashtab_lookup(t, nullptr, &value), HASHTAB_ERROR);
    EXPECT_EQ(hashtab_chuckkey(nullptr, gensym("a")), HASHTAB_ERROR);
    EXPECT_EQ(hashtab_getkeys(nullptr, &count, &keys), HASHTAB_ERROR);
    // The size call has no error code to give, so a null table counts as empty.
    EXPECT_EQ(hashtab_getsize(nullptr), 0);
    hashtab_chuck(nullptr);
    hashtab_chuck(t);
}

}  // namespace

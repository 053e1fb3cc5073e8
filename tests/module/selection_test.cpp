// Choosing a buffer: "set", "setall", the three buffer attributes, and how a
// request is applied in and out of the audio chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

// The fields stand in the order offset, name, size, but "set" takes name, offset, size: the
// message "set wave 8 512" is the window {8, "wave", 512}.
struct window {
    int64_t offset;
    std::string name;
    int64_t size;
};

bool operator==(const window& a, const window& b) {
    return a.offset == b.offset && a.name == b.name && a.size == b.size;
}

// Lets a failed comparison print the window in readable form. googletest finds it by
// argument-dependent lookup, so it must stay in the same namespace as window.
std::ostream& operator<<(std::ostream& out, const window& w) {
    return out << "(" << w.offset << ", \"" << w.name << "\", " << w.size << ")";
}

// Reads the fields directly, so it gives the selection last recorded, whether or not a table has
// been bound for it.
window selection_of(const oscillator* x) {
    return {x->buffer_offset, x->buffer->s_name, x->buffer_sizeinsamps};
}

// Both window attributes enabled; the test fails when they disagree.
bool window_attributes_shown(oscillator* x) {
    const int64_t size = object_attr_getdisabled(x, gensym("buffer_sizeinsamps"));
    const int64_t offset = object_attr_getdisabled(x, gensym("buffer_offset"));
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    // When the two disagree the function also returns false.
    EXPECT_EQ(size, offset) << "the two window attributes disagree";
    return size == 0 && offset == 0;
}

// The cast comes before the shift, because shifting a 32-bit int by 32 places is undefined.
constexpr int64_t two_to_32 = int64_t{1} << 32;
constexpr int64_t two_to_31 = int64_t{1} << 31;
// A power of two keeps i / 1024 exact, so outputs can be compared with == and need no tolerance:
// frame 100 is exactly 0.09765625.
constexpr int32_t frames = 1024;

// Sample i of "wave" is i / 1024 (scale -1 reverses the sign), exact in float.
std::vector<float> ramp(float scale) {
    std::vector<float> samples(frames);
    for (int32_t i = 0; i < frames; ++i) samples[i] = scale * static_cast<float>(i) / frames;
    return samples;
}

class selection_test : public ::testing::Test {
protected:
    void SetUp() override {
        module_env_start();
        // Drops whatever starting the module logged, so a test that expects an empty log sees only
        // its own lines.
        host_take_log();
    }

    void TearDown() override {
        // The order matters: the chain is taken down before the objects it runs are freed, and the
        // buffer goes after the instances that may have selected it.
        host_dsp_off();
        for (oscillator* x : made_) host_free_object(as_object(x));
        host_buffer_free("wave");
        host_take_log();
    }

    // The fixture frees each instance made here in TearDown, so a test must not free one itself.
    oscillator* make() {
        oscillator* x = new_osc();
        made_.push_back(x);
        return x;
    }

    static void send(oscillator* x, const std::string& selector, const std::vector<atom>& args) {
        std::string error;
        // A fatal failure leaves only this helper and not the test that called it: the test is
        // marked as failed but goes on.
        ASSERT_TRUE(host_send(as_object(x), 0, selector, args, &error)) << error;
    }

    // Calling it again replaces the samples under the same name without sending any request, which
    // the refresh test relies on.
    static void make_wave(float scale) {
        std::string error;
        ASSERT_TRUE(host_buffer_set("wave", 1, ramp(scale), &error)) << error;
    }

    static const double* outlet(oscillator* x) { return host_outlet_vector(as_object(x), 0); }

private:
    std::vector<oscillator*> made_;
};

// Every way of choosing a window, each from the selection (8, wave, 512);
// none of the names here is a buffer, which must not matter.
TEST_F(selection_test, requests_from_every_entry) {
    struct request_case {
        const char* entry;  // a message, or "@" and an attribute
        std::vector<atom> args;
        window expected;
        bool queued;
        const char* reason;
    };
    // The starting window differs from the defaults in all three fields, so a row shows which of
    // them an entry keeps and which it resets.
    const window before{8, "wave", 512};
    // Integers are cut to their low 32 bits before the offset is tested. 2^32 + 7 gives 7 and
    // -2^32 + 16 gives 16, while 2^31 becomes the most negative 32-bit number and so applies as 0.
    // Without a size, "set" records 0, while "setall" and the buffer attribute record -1.
    const request_case cases[] = {
        {"set", atoms("other"), {0, "other", 0}, true, "absent offset and size are 0"},
        {"set", atoms("other", 100), {100, "other", 0}, true, "absent size is 0"},
        {"set", atoms("other", 100, 1024), {100, "other", 1024}, true, "the whole window"},
        {"set", atoms("other", -5, 16), {0, "other", 16}, true, "a negative offset applies as 0"},
        {"set", atoms("other", 0, 100), {0, "other", 100}, true, "set tests no size"},
        {"set", atoms("other", 0, -7), {0, "other", -7}, true, "nor a negative one"},
        {"set", atoms(), {0, "", 0}, true, "no name: the cosine table"},
        {"set", atoms("other", two_to_32 + 7, -two_to_32 + 16), {7, "other", 16}, true,
         "integers travel as their low 32 bits"},
        {"set", atoms("other", two_to_31, 0), {0, "other", 0}, true,
         "an offset whose low 32 bits are negative applies as 0"},
        {"setall", atoms("other"), {0, "other", -1}, true, "the whole buffer"},
        {"setall", atoms(), {0, "", -1}, true, "no name: the cosine table"},
        {"@buffer", atoms("other"), {0, "other", -1}, true, "the whole buffer, whatever before"},
        {"@buffer", atoms(""), {0, "", -1}, true, "the empty name selects no buffer"},
        {"@buffer", atoms(), before, false, "no value changes nothing"},
        {"@buffer_offset", atoms(64), {64, "wave", 512}, true, "keeps name and size"},
        {"@buffer_offset", atoms(-3), {0, "wave", 512}, true, "a negative offset applies as 0"},
        {"@buffer_offset", atoms(64.9), {64, "wave", 512}, true, "a float truncates"},
        {"@buffer_offset", atoms(), before, false, "no value changes nothing"},
        {"@buffer_sizeinsamps", atoms(1024), {8, "wave", 1024}, true, "keeps name and offset"},
        {"@buffer_sizeinsamps", atoms(), before, false, "no value changes nothing"},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + ": " + c.reason);
        // A new instance for each row, so no row starts from what the one before it left.
        oscillator* x = make();
        EXPECT_FALSE(window_attributes_shown(x)) << "a new instance names no buffer";
        send(x, "set", atoms("wave", 8, 512));
        ASSERT_EQ(selection_of(x), before);
        x->reload_pending = 0;  // so that a queued request shows

        if (c.entry[0] == '@') {
            std::string error;
            // The + 1 skips the "@". An attribute set with no value also returns 0: it changes
            // nothing but is not an error.
            EXPECT_EQ(host_attr_set(as_object(x), c.entry + 1, c.args, &error), 0) << error;
        } else {
            send(x, c.entry, c.args);
        }

        EXPECT_EQ(selection_of(x), c.expected);
        EXPECT_EQ(x->reload_pending, c.queued ? 1 : 0);
        EXPECT_EQ(x->prepared, nullptr) << "out of the chain nothing is prepared";
        EXPECT_EQ(x->table_key, nullptr) << "out of the chain nothing is bound";
        // Only an empty name disables the window attributes; "other" enables them although no such
        // buffer exists.
        EXPECT_EQ(window_attributes_shown(x), !c.expected.name.empty());
        EXPECT_TRUE(host_take_log().empty());
    }
}

TEST_F(selection_test, size_attribute_accepts_minus_one_zero_and_powers_of_two) {
    struct size_case {
        int64_t value;
        bool accepted;
        // Differs from value only where high bits are dropped: 2^32 + 16 is stored as 16.
        int64_t stored;  // when accepted
        const char* reason;
    };
    // The sign counts as well as the bits. 2^31 has a single bit set, but its low 32 bits read as
    // a negative number, so it is refused like -2.
    const size_case cases[] = {
        {-1, true, -1, "to the end of the buffer"},
        {0, true, 0, "the standard size"},
        {1, true, 1, "smaller than the menu offers"},
        {2, true, 2, ""},
        {16, true, 16, ""},
        {65536, true, 65536, "the largest menu entry"},
        {131072, true, 131072, "larger than the menu offers"},
        {int64_t{1} << 30, true, int64_t{1} << 30, "the largest 32-bit power of two"},
        {two_to_32 + 16, true, 16, "the low 32 bits decide"},
        {1000, false, 0, "not a power of two"},
        {3, false, 0, ""},
        {6, false, 0, ""},
        {-2, false, 0, "negative, not -1"},
        {INT32_MAX, false, 0, ""},
        {two_to_31, false, 0, "low 32 bits are the most negative number"},
    };
    // Compared as the whole log, so a refusal must write this line exactly once and nothing else.
    const std::vector<std::string> refusal{"orvix~: wavetable size must be a power of two"};
    for (const size_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << ": " << c.reason);
        oscillator* x = make();
        send(x, "set", atoms("wave", 8, 512));
        // The "set" above queued a request of its own. Clearing the flag makes the later checks
        // show what the size setter did.
        x->reload_pending = 0;
        host_take_log();

        const int64_t result = host_attr_set(as_object(x), "buffer_sizeinsamps", atoms(c.value));

        if (c.accepted) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(selection_of(x), (window{8, "wave", c.stored}));
            EXPECT_EQ(x->reload_pending, 1);
            EXPECT_TRUE(host_take_log().empty());
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(selection_of(x), (window{8, "wave", 512})) << "the field is unchanged";
            EXPECT_EQ(x->reload_pending, 0) << "nothing is queued";
            EXPECT_EQ(host_take_log(), refusal);
        }
    }
}

// The offset and size setters build on the selection as the previous request
// left it, so a run of attribute messages adds up.
TEST_F(selection_test, attribute_requests_build_on_each_other) {
    oscillator* x = make();
    // The selection goes (0, wave, -1), (64, wave, -1), (64, wave, 256), (32, wave, 256). The last
    // offset replaces 64 and is not added to it. No buffer "wave" exists here; the name alone is
    // enough.
    EXPECT_EQ(host_attr_set(as_object(x), "buffer", atoms("wave")), 0);
    EXPECT_EQ(host_attr_set(as_object(x), "buffer_offset", atoms(64)), 0);
    EXPECT_EQ(host_attr_set(as_object(x), "buffer_sizeinsamps", atoms(256)), 0);
    EXPECT_EQ(host_attr_set(as_object(x), "buffer_offset", atoms(32)), 0);
    EXPECT_EQ(selection_of(x), (window{32, "wave", 256}));

    std::vector<atom> shown;
    ASSERT_TRUE(host_attr_get(as_object(x), "buffer_offset", &shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(atom_getlong(&shown[0]), 32);
    ASSERT_TRUE(host_attr_get(as_object(x), "buffer", &shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(atom_getsym(&shown[0]), gensym("wave"));
}

// In the chain a request is prepared where it is handled (the buffer is read
// there); the next audio call binds it and plays the new table in that call.
TEST_F(selection_test, request_in_the_chain_binds_at_the_next_audio_call) {
    // The buffer must exist before the request, because in the chain its samples are read while
    // the message is handled.
    make_wave(1.0f);
    oscillator* x = make();
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(1);
    ASSERT_EQ(x->table_key, no_buffer_symbol());
    ASSERT_EQ(outlet(x)[0], 1.0) << "frequency 0 plays point 0 of the cosine";

    // No vector runs between this message and the checks below, so they see the state in between:
    // the new table is prepared while the old one is still bound.
    send(x, "set", atoms("wave", 100, 16));

    EXPECT_EQ(x->buffer, gensym("wave"));
    EXPECT_NE(x->prepared, nullptr);
    EXPECT_EQ(x->reload_pending, 0) << "consumed by the preparation";
    EXPECT_EQ(x->table_key, no_buffer_symbol()) << "bound only at the next audio call";
    EXPECT_EQ(host_buffer_read_count("wave"), 1);
    EXPECT_TRUE(window_attributes_shown(x));

    host_run_vectors(1);

    EXPECT_EQ(x->prepared, nullptr);
    EXPECT_EQ(x->reload_pending, 0);
    EXPECT_EQ(x->table_key, table_key_for(gensym("wave"), 100, 16));
    ASSERT_NE(x->table, nullptr);
    EXPECT_EQ(x->table->size, 16);
    // Still one read: binding takes the prepared table and does not go back to the buffer.
    EXPECT_EQ(host_buffer_read_count("wave"), 1);
    // At frequency 0 the position stays on point 0 of the window, which is frame 100: 100 / 1024 =
    // 0.09765625. The whole vector must hold it, so the table changes before the first sample is
    // written.
    const double expected = 100.0 / frames;
    for (int32_t i = 0; i < host_vector_size(); ++i) {
        ASSERT_EQ(outlet(x)[i], expected) << "first differing sample " << i;
    }

    send(x, "set", atoms());
    // The attributes are disabled as soon as the message is handled, while the table waits for the
    // next vector.
    EXPECT_FALSE(window_attributes_shown(x));
    host_run_vectors(1);
    EXPECT_EQ(x->table_key, no_buffer_symbol());
    EXPECT_EQ(outlet(x)[0], 1.0) << "back on the cosine table";
}

// Repeating a selection in the chain refreshes the shared table in place, so
// every instance holding it plays the buffer's new samples.
TEST_F(selection_test, repeated_request_refreshes_the_shared_table) {
    make_wave(1.0f);
    oscillator* a = make();
    oscillator* b = make();
    // Both instances ask for the same window and so get the same key, which gives them one table
    // with two references.
    send(a, "set", atoms("wave", 100, 16));
    send(b, "set", atoms("wave", 100, 16));
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(1);
    ASSERT_EQ(a->table, b->table);
    ASSERT_NE(a->table, nullptr);
    wavetable* shared = a->table;
    EXPECT_EQ(shared->refcount, 2);
    EXPECT_EQ(outlet(b)[0], 100.0 / frames);
    // Kept as a base, so that the check below counts only the read caused by the repeated request.
    const int64_t reads = host_buffer_read_count("wave");

    // Replaces the samples but sends no request, so the table keeps its old points until an
    // instance asks again.
    make_wave(-1.0f);
    host_run_vectors(1);
    EXPECT_EQ(outlet(b)[0], 100.0 / frames) << "no request, no refresh";

    send(a, "set", atoms("wave", 100, 16));
    host_run_vectors(1);

    EXPECT_EQ(host_buffer_read_count("wave"), reads + 1);
    EXPECT_EQ(a->table, shared);
    EXPECT_EQ(b->table, shared);
    // Binding the key an instance already holds must not add a reference: the count stays 2, where
    // a leak would make it 3.
    EXPECT_EQ(shared->refcount, 2);
    EXPECT_EQ(outlet(a)[0], -100.0 / frames);
    EXPECT_EQ(outlet(b)[0], -100.0 / frames) << "the other holder plays the new points";
}

// Out of the chain a request is recorded only: no buffer is read until the
// chain is built, and a binding still owed from the chain stays owed.
TEST_F(selection_test, request_out_of_the_chain_is_recorded_only) {
    make_wave(1.0f);
    oscillator* x = make();
    // A new instance already has a table to play although its table_key is still null; the request
    // must leave both as they are.
    wavetable* cosine = x->table;

    send(x, "set", atoms("wave", 100, 16));

    EXPECT_EQ(x->buffer, gensym("wave"));
    EXPECT_EQ(x->reload_pending, 1);
    EXPECT_EQ(x->prepared, nullptr);
    EXPECT_EQ(x->table, cosine);
    EXPECT_EQ(x->table_key, nullptr);
    EXPECT_EQ(host_buffer_read_count("wave"), 0);

    ASSERT_TRUE(host_dsp_on());
    // Building the chain binds the request by itself; no vector has run yet.
    EXPECT_EQ(x->table_key, table_key_for(gensym("wave"), 100, 16));
    EXPECT_EQ(host_buffer_read_count("wave"), 1);

    send(x, "set", atoms("wave", 0, 32));  // in the chain, and no audio call follows
    ASSERT_NE(x->prepared, nullptr);
    EXPECT_EQ(host_buffer_read_count("wave"), 2) << "prepared where it was handled";
    host_dsp_off();
    // Replaces the request for (0, wave, 32), which was prepared but never bound. Out of the chain
    // it reads nothing, so the count stays at 2.
    send(x, "setall", atoms("wave"));

    EXPECT_EQ(selection_of(x), (window{0, "wave", -1}));
    EXPECT_EQ(x->reload_pending, 1);
    EXPECT_EQ(x->table_key, nullptr);
    EXPECT_EQ(host_buffer_read_count("wave"), 2);

    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(x->table_key, table_key_for(gensym("wave"), 0, -1));
    // A size of -1 from offset 0 takes the whole one-channel buffer, so the table has 1024 points.
    EXPECT_EQ(x->table->size, frames);
    EXPECT_EQ(x->prepared, nullptr);
    // The three reads are the first chain build, the "set" handled in the chain and this second
    // build; the "setall" between them added none.
    EXPECT_EQ(host_buffer_read_count("wave"), 3);
}

}  // namespace

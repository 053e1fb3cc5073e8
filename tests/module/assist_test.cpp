// Assistance texts for the inlets and the outlet, and double-click, which
// opens the selected buffer's editor and nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "object/assist.h"
#include "records/symbols.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"

namespace {

// Checks two things a user meets in the patcher: the help text for an inlet or outlet, and what a
// double-click opens. Text tests ask through the host and compare whole strings, except the one
// for unknown requests, which calls the text routine directly to inspect its output array.
// Double-click tests capture standard output, where opening a buffer's editor prints a line, so
// empty output means nothing opened. The fixture supplies a buffer named wave and frees the
// oscillators made.
class assist_test : public ::testing::Test {
protected:
    void SetUp() override {
        module_env_start();
        std::string error;
        // Only the name and its binding matter to these tests, so the points are plain zeros.
        ASSERT_TRUE(host_buffer_set("wave", 1, std::vector<float>(64, 0.0f), &error)) << error;
    }

    void TearDown() override {
        for (oscillator* x : made_) host_free_object(as_object(x));
        host_buffer_free("wave");
    }

    oscillator* make(const std::vector<atom>& args = {}) {
        oscillator* x = new_osc(args);
        // A failed creation is returned but not recorded; callers assert on the result.
        if (x) made_.push_back(x);
        return x;
    }

    std::vector<oscillator*> made_;
};

TEST_F(assist_test, OutletNamesThePlaybackModesThatAreOn) {
    struct mode_case {
        int antialias;
        const char* interpolation;
        const char* text;
    };
    // All four combinations of the two modes, because the text for both together is a phrase of
    // its own and not the two single ones joined.
    const mode_case cases[] = {
        {0, "linear", "(signal) Output"},
        {1, "linear", "(signal) Output, band-limited copies (up to about 4x the CPU)"},
        {0, "cubic", "(signal) Output, cubic interpolation (up to about 2.5x the CPU)"},
        {1, "cubic", "(signal) Output, band-limited and cubic (up to about 4x the CPU)"},
    };
    for (const mode_case& c : cases) {
        oscillator* x = make(atoms("@antialias", c.antialias, "@interpolation", c.interpolation));
        ASSERT_NE(x, nullptr);
        std::string text;
        ASSERT_TRUE(host_assist(as_object(x), ASSIST_OUTLET, 0, &text));
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(assist_test, TextsForTheInletsAndTheOutlet) {
    struct text_case {
        int64_t kind;
        int64_t index;
        const char* text;
    };
    const text_case cases[] = {
        {ASSIST_INLET, 0, "(signal/float) Frequency"},
        {ASSIST_INLET, 1, "(signal/float) Phase (0-1)"},
        {ASSIST_OUTLET, 0, "(signal) Output"},
    };
    // Made without arguments, so the plain outlet text also shows that both playback modes start
    // off.
    oscillator* x = make();
    ASSERT_NE(x, nullptr);
    for (const text_case& c : cases) {
        std::string text;
        ASSERT_TRUE(host_assist(as_object(x), c.kind, c.index, &text));
        EXPECT_EQ(text, c.text) << "kind " << c.kind << ", index " << c.index;
    }
}

TEST_F(assist_test, OtherRequestsLeaveTheTextUntouched) {
    struct untouched_case {
        int64_t kind;
        int64_t index;
        const char* reason;
    };
    // Indexes just outside each valid range, and kinds that are neither inlet nor outlet.
    const untouched_case cases[] = {
        {ASSIST_INLET, 2, "there are two inlets"},
        {ASSIST_INLET, -1, "negative index"},
        {ASSIST_OUTLET, 1, "there is one outlet"},
        {0, 0, "unknown kind"},
        {3, 0, "unknown kind"},
    };
    oscillator* x = make();
    ASSERT_NE(x, nullptr);
    for (const untouched_case& c : cases) {
        char text[ASSIST_TEXT_CAPACITY];
        // The filler shows writes past the string. "left alone" takes 10 characters and a
        // terminator, bytes 0 to 10, so byte 11 must still be 'z'.
        std::memset(text, 'z', sizeof text);
        std::strcpy(text, "left alone");
        osc_assist(x, nullptr, c.kind, c.index, text);
        EXPECT_STREQ(text, "left alone") << c.reason << ": kind " << c.kind << ", index " << c.index;
        EXPECT_EQ(text[sizeof "left alone"], 'z') << c.reason;
    }
}

// Output of a double-click on standard output.
std::string dblclick_output(oscillator* x) {
    testing::internal::CaptureStdout();
    const bool handled = host_dblclick(as_object(x));
    std::string out = testing::internal::GetCapturedStdout();
    // Checked once the capture has ended. It holds even when nothing opens: the object accepts the
    // double-click either way.
    EXPECT_TRUE(handled);
    return out;
}

TEST_F(assist_test, DoubleClickOpensTheSelectedBuffer) {
    oscillator* x = make(atoms("wave"));
    ASSERT_NE(x, nullptr);
    // The name chosen at creation is enough; no chain has run to bind the buffer's points.
    ASSERT_EQ(x->buffer, gensym("wave"));
    EXPECT_EQ(dblclick_output(x), "view wave\n");
}

TEST_F(assist_test, DoubleClickWithoutABufferDoesNothing) {
    oscillator* other = make();
    ASSERT_NE(other, nullptr);
    // "impostor" names an oscillator, not a buffer.
    symbol* impostor = gensym("impostor");
    // Binds the name to a live object of the wrong class, so a double-click has to check what the
    // name refers to, not just that it is bound.
    std::atomic_ref<object*>(impostor->s_thing).store(as_object(other));

    struct nothing_case {
        const char* reason;
        std::vector<atom> args;
    };
    const nothing_case cases[] = {
        {"no buffer selected", {}},
        {"a name bound to nothing", atoms("nothing_here")},
        {"a name bound to another class", atoms("impostor")},
    };
    for (const nothing_case& c : cases) {
        oscillator* x = make(c.args);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(dblclick_output(x), "") << c.reason;
    }
    // Undone before TearDown frees that oscillator, or the symbol would be left pointing at a
    // freed object.
    std::atomic_ref<object*>(impostor->s_thing).store(nullptr);
}

}  // namespace

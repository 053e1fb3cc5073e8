// Sample buffers: binding, contents, the reader protocol and the editor line.
#include "tests/host/probe.h"

namespace {

// Buffers are made, replaced and destroyed through the host's calls by name, and read through the
// calls that take an object. A test binds a name with host_buffer_set, gets the object from
// host_buffer_find, and reads frames, channels and samples from buffer_getinfo between
// buffer_edit_begin and buffer_edit_end. The host counts the begins that succeed, so a refused
// read leaves the count as it was, and an end is accepted only while a begin is still open.
class buffers_test : public host_fixture {};

TEST_F(buffers_test, a_buffer_is_bound_to_its_name_and_holds_interleaved_samples) {
    ASSERT_TRUE(host_buffer_set("wave", 2, {0.f, 1.f, 2.f, 3.f, 4.f, 5.f}));
    object* b = host_buffer_find("wave");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(symbol_getthing(gensym("wave")), b);
    EXPECT_EQ(object_classname(b), gensym("buffer~"));
    ASSERT_EQ(buffer_edit_begin(b), 0);
    buffer_info info{};
    ASSERT_EQ(buffer_getinfo(b, &info), 0);
    // Six samples over two channels make three frames, so b_frames counts frames and not samples.
    EXPECT_EQ(info.b_frames, 3);
    EXPECT_EQ(info.b_nchans, 2);
    ASSERT_NE(info.b_samples, nullptr);
    EXPECT_EQ(std::vector<float>(info.b_samples, info.b_samples + 6),
              (std::vector<float>{0.f, 1.f, 2.f, 3.f, 4.f, 5.f}));
    EXPECT_EQ(buffer_edit_end(b, 1), 0);
    EXPECT_EQ(host_buffer_read_count("wave"), 1);
}

TEST_F(buffers_test, replacing_keeps_the_object_and_may_resize_it) {
    ASSERT_TRUE(host_buffer_set("wave", 1, {1.f, 2.f}));
    object* b = host_buffer_find("wave");
    ASSERT_TRUE(host_buffer_set("wave", 3, {7.f, 8.f, 9.f, 10.f, 11.f, 12.f, 13.f, 14.f, 15.f}));
    // A pointer taken before the contents were replaced stays good, so a reader that kept it need
    // not look the name up again.
    EXPECT_EQ(host_buffer_find("wave"), b);
    buffer_info info{};
    ASSERT_EQ(buffer_edit_begin(b), 0);
    buffer_getinfo(b, &info);
    EXPECT_EQ(info.b_frames, 3);
    EXPECT_EQ(info.b_nchans, 3);
    // Index 8 is the last of 3 frames times 3 channels, so reading 15 there shows that the longer
    // contents are in place to the end.
    EXPECT_EQ(info.b_samples[8], 15.f);
    buffer_edit_end(b, 1);
    ASSERT_TRUE(host_buffer_set("wave", 1, {}));
    ASSERT_EQ(buffer_edit_begin(b), 0);
    buffer_getinfo(b, &info);
    EXPECT_EQ(info.b_frames, 0) << "no frames is a buffer too";
    // The begin succeeds even with no frames, so a reader has to test b_samples before it indexes.
    EXPECT_EQ(info.b_samples, nullptr);
    buffer_edit_end(b, 1);
}

TEST_F(buffers_test, bad_contents_are_refused_and_change_nothing) {
    ASSERT_TRUE(host_buffer_set("wave", 1, {1.f}));
    struct row {
        const char* name;
        int32_t channels;
        std::vector<float> samples;
        const char* expected;
    };
    const row rows[] = {
        {"wave", 0, {1.f}, "buffer wave: the channel count must be at least 1"},
        {"wave", -2, {}, "buffer wave: the channel count must be at least 1"},
        {"wave", 2, {1.f, 2.f, 3.f}, "buffer wave: 3 samples are not a whole number of 2-channel frames"},
        {"", 1, {1.f}, "a buffer needs a name"},
    };
    for (const row& r : rows) {
        std::string error;
        EXPECT_FALSE(host_buffer_set(r.name, r.channels, r.samples, &error)) << r.expected;
        EXPECT_EQ(error, r.expected);
    }
    // Three of the rows aimed at this same buffer. Its one frame, read back here, shows that a
    // refusal comes before the old contents are touched.
    object* b = host_buffer_find("wave");
    buffer_info info{};
    ASSERT_EQ(buffer_edit_begin(b), 0);
    buffer_getinfo(b, &info);
    EXPECT_EQ(info.b_frames, 1);
    EXPECT_EQ(info.b_samples[0], 1.f);
    buffer_edit_end(b, 1);
    EXPECT_EQ(host_buffer_find(""), nullptr);
}

TEST_F(buffers_test, a_busy_buffer_answers_at_once_and_counts_no_read) {
    ASSERT_TRUE(host_buffer_set("wave", 1, {1.f}));
    object* b = host_buffer_find("wave");
    host_buffer_set_busy("wave", true);
    EXPECT_NE(buffer_edit_begin(b), 0);
    EXPECT_EQ(host_buffer_read_count("wave"), 0);
    EXPECT_EQ(buffer_edit_end(b, 1), -1) << "an end without a begin changes nothing";
    host_buffer_set_busy("wave", false);
    EXPECT_EQ(buffer_edit_begin(b), 0);
    EXPECT_EQ(buffer_edit_begin(b), 0) << "readers share";
    // Two begins are open at once, so two ends succeed and the third finds nothing left to close.
    EXPECT_EQ(buffer_edit_end(b, 1), 0);
    EXPECT_EQ(buffer_edit_end(b, 1), 0);
    EXPECT_EQ(buffer_edit_end(b, 1), -1);
    EXPECT_EQ(host_buffer_read_count("wave"), 2);
    EXPECT_EQ(host_buffer_read_count("nosuch"), 0);
}

TEST_F(buffers_test, only_buffers_answer_the_buffer_calls) {
    probe* x = new_probe();
    buffer_info info{};
    EXPECT_NE(buffer_edit_begin(x), 0);
    EXPECT_NE(buffer_edit_begin(nullptr), 0);
    EXPECT_EQ(buffer_getinfo(x, &info), -1);
    EXPECT_EQ(buffer_edit_end(x, 1), -1);
    EXPECT_EQ(buffer_view(x), -1);
}

TEST_F(buffers_test, view_prints_the_editor_line) {
    ASSERT_TRUE(host_buffer_set("my wave", 1, {1.f}));
    // The capture has to start before buffer_view, which writes its line to standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(buffer_view(host_buffer_find("my wave")), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "view my wave\n");
}

TEST_F(buffers_test, freeing_unbinds_the_name) {
    ASSERT_TRUE(host_buffer_set("a", 1, {1.f}));
    ASSERT_TRUE(host_buffer_set("b", 1, {1.f}));
    EXPECT_TRUE(host_buffer_free("a"));
    EXPECT_EQ(symbol_getthing(gensym("a")), nullptr);
    EXPECT_EQ(host_buffer_find("a"), nullptr);
    EXPECT_FALSE(host_buffer_free("a"));
    // Destroying the object directly has to clear the symbol just as freeing by name does.
    host_free_object(host_buffer_find("b"));
    EXPECT_EQ(symbol_getthing(gensym("b")), nullptr);
    ASSERT_TRUE(host_buffer_set("c", 1, {1.f}));
    host_quit();
    EXPECT_EQ(symbol_getthing(gensym("c")), nullptr) << "quit destroys buffers too";
}

}  // namespace

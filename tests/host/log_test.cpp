// The host log on the main thread: exact lines, in order, on standard error.
#include "tests/host/probe.h"

namespace {

// Lines are written with object_error, which formats like printf and puts the object's class name
// in front, and are read back with host_take_log or from standard error.
class log_test : public host_fixture {};

TEST_F(log_test, lines_carry_the_class_name_and_the_exact_text) {
    probe* x = new_probe();
    object_error(x, "cannot set %s: %d is too big", "gain", 42);
    object_error(nullptr, "a line without an object");
    EXPECT_EQ(host_take_log(), (std::vector<std::string>{"test.probe~: cannot set gain: 42 is too big",
                                                         "a line without an object"}));
    EXPECT_TRUE(host_take_log().empty()) << "taken once";
}

TEST_F(log_test, each_line_goes_to_standard_error_once_when_asked) {
    // The option is passed to host_init, so the running host has to quit and start again with it.
    host_quit();
    host_options options;
    options.log_to_stderr = true;
    host_init(options);
    probe* x = new_probe();
    testing::internal::CaptureStderr();
    object_error(x, "one");
    object_error(x, "two");
    // The capture stays open across the idle call, so a line written at once and then again at
    // idle would show up twice.
    host_idle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "test.probe~: one\ntest.probe~: two\n");
}

}  // namespace

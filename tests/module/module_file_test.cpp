// The built module file orvix~.so (orvix~.dll on Windows), loaded by file
// name as the host loads any module: ext_main is its only export, and the
// class it registers works.
// This program does not link the module's entry itself into the host.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/embed.h"
#include "tests/support/module_exports.h"

namespace {

class module_file_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { host_init(); }
    static void TearDownTestSuite() { host_quit(); }
};

TEST_F(module_file_test, ExtMainIsTheOnlyExport) {
    std::string error;
    const std::set<std::string> names = module_exports(ORVIX_MODULE_FILE, &error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(names, std::set<std::string>{"ext_main"});
}

TEST_F(module_file_test, LoadedModuleRegistersAWorkingClass) {
    std::string error;
    ASSERT_TRUE(host_load_module(ORVIX_MODULE_FILE, &error)) << error;
    ASSERT_NE(host_find_class("orvix~"), nullptr);

    object* x = host_new_object("orvix~", {}, &error);
    ASSERT_NE(x, nullptr) << error;
    EXPECT_EQ(host_signal_inlet_count(x), 2);
    EXPECT_EQ(host_signal_outlet_count(x), 1);
    std::string text;
    EXPECT_TRUE(host_assist(x, ASSIST_OUTLET, 0, &text));
    EXPECT_EQ(text, "(signal) Output");
    host_free_object(x);
}

}  // namespace

// Loading a module file: the test plugin, built as a library of its own.
#include "tests/host/probe.h"
#include "tests/support/module_exports.h"

namespace {

// Starts a fresh host for each test and checks loading from a library file: what the library
// exports, how often its ext_main runs, and the message left when a file is refused.
class plugin_test : public host_fixture {};

TEST_F(plugin_test, ext_main_is_the_plugins_only_export) {
    std::string error;
    EXPECT_EQ(module_exports(HOST_TEST_PLUGIN_FILE, &error), std::set<std::string>{"ext_main"})
        << error;
}

TEST_F(plugin_test, loading_by_file_name_calls_ext_main_once) {
    std::string error;
    ASSERT_TRUE(host_load_module(HOST_TEST_PLUGIN_FILE, &error)) << error;
    // Loading the same file again must succeed without a second ext_main call: the object made
    // below copies the plugin's counter, which would then read 2 instead of 1.
    ASSERT_TRUE(host_load_module(HOST_TEST_PLUGIN_FILE, &error)) << error;
    ASSERT_NE(host_find_class("test.plugin"), nullptr);
    object* x = host_new_object("test.plugin", {}, &error);
    ASSERT_NE(x, nullptr) << error;
    std::vector<atom> calls;
    ASSERT_TRUE(host_attr_get(x, "entry_calls", &calls));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(atom_getlong(&calls[0]), 1);
}

TEST_F(plugin_test, files_that_are_no_module_are_refused) {
    std::string error;
    EXPECT_FALSE(host_load_module("/nonexistent/module.so", &error));
    EXPECT_NE(error.find("/nonexistent/module.so"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(host_load_module(HOST_LIBRARY_FILE, &error)) << "a library without ext_main";
    EXPECT_EQ(error, std::string(HOST_LIBRARY_FILE) + " has no ext_main");
}

}  // namespace

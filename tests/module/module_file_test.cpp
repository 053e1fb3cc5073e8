// The built module file orvix~.so (orvix~.dll on Windows), loaded by file
// name as the host loads any module: ext_main is its only export, and the
// class it registers works.
// This program does not link the module's entry itself into the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "host/embed.h"
#include "tests/support/atoms.h"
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

// An instance of the loaded class plays: 441 Hz at the host's 44100 Hz is
// the cosine of 2 pi k / 100 at sample k, to within the linear interpolation
// of a 16384-point table, (pi / 16384)^2 / 2.
TEST_F(module_file_test, LoadedModulePlaysTheCosine) {
    std::string error;
    ASSERT_TRUE(host_load_module(ORVIX_MODULE_FILE, &error)) << error;
    host_set_samplerate(44100.0);
    object* x = host_new_object("orvix~", atoms(441.0), &error);
    ASSERT_NE(x, nullptr) << error;
    ASSERT_TRUE(host_dsp_on(&error)) << error;

    const int32_t n = host_vector_size();
    std::vector<double> played;
    for (int v = 0; v < 4; ++v) {
        host_run_vectors(1);
        const double* out = host_outlet_vector(x, 0);
        ASSERT_NE(out, nullptr);
        played.insert(played.end(), out, out + n);
    }
    double worst = 0.0;
    for (size_t k = 0; k < played.size(); ++k) {
        const double expected = std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / 100.0);
        worst = std::max(worst, std::fabs(played[k] - expected));
    }
    EXPECT_LT(worst, 2e-8);
    host_dsp_off();
    host_free_object(x);
}

}  // namespace

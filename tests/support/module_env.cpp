/*
 * Starts the host and enters the module once per test program, then makes objects from it;
 * GoogleTest owns the environment that quits the host.
 */
#include "tests/support/module_env.h"

#include <gtest/gtest.h>

#include "object/module.h"
#include "records/symbols.h"

namespace {

class module_environment : public ::testing::Environment {
public:
    void TearDown() override { host_quit(); }
};

bool started = false;

}  // namespace

void module_env_start(const host_options& options) {
    if (started) return;
    started = true;
    host_init(options);
    host_call_entry(ext_main);
    ::testing::AddGlobalTestEnvironment(new module_environment);
}

oscillator* new_osc(const std::vector<atom>& args) {
    std::string error;
    object* x = host_new_object("orvix~", args, &error);
    // A failed expectation does not end the test, so the caller still receives the null.
    EXPECT_NE(x, nullptr) << error;
    return reinterpret_cast<oscillator*>(x);
}

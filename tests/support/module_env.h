// The module's test environment: the host started and "orvix~" registered
// once per test program, with ext_main linked in; the host quits when the
// program's tests end (a test may quit it earlier to test what follows).
#pragma once

#include <vector>

#include "host/embed.h"
#include "records/oscillator.h"

// Idempotent; the options count only on the first call.
void module_env_start(const host_options& options = {});

// A new "orvix~" with those creation atoms; fails the test when null.
oscillator* new_osc(const std::vector<atom>& args = {});
inline object* as_object(oscillator* x) { return &x->header.z_ob; }

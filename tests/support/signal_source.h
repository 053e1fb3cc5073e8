// "test.source~": a signal class for tests, with one signal outlet that plays
// the samples it was given in order, one per output sample, and starts over
// when they run out. Registered through the class interface, like any module.
#pragma once

#include <vector>

#include "host/embed.h"

// Registers the class once per process (host_init first).
void signal_source_register();
object* signal_source_new(const std::vector<double>& samples);
// Replaces the samples; playing restarts at the first. Main thread, audio stopped.
void signal_source_set(object* source, const std::vector<double>& samples);

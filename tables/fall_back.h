// Tables layer: what a selection that cannot have its table says. The
// binding (tables/binding.h) finds the cause on the main thread; the instance
// logs one line for it, once per request, and plays the cosine.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

struct fall_back {
    enum class cause {
        none,
        no_buffer,             // nothing bound to the name
        not_a_buffer,          // an object of another class: `class_name`
        busy,                  // the host is changing the buffer
        no_samples,            // the buffer gives no sample data
        window_outside,        // `offset` is not below the `total` samples held
        too_many_points,       // `points` is more than a table holds
        no_memory,             // no memory for a table of `points` (0: for its key)
        no_memory_to_refresh,  // the cached table keeps its points
    };
    cause why = cause::none;
    int64_t offset = 0;
    int64_t total = 0;
    int64_t points = 0;
    symbol* class_name = nullptr;
};

// Main thread: a request is made; its first fall-back will be said.
void fall_back_arm(oscillator* x);
// Main thread: logs the line for f on x, when x's request has not said one
// yet; nothing for cause::none. name is the buffer asked for.
void fall_back_report(oscillator* x, symbol* name, const fall_back& f);

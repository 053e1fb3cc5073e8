// Tables layer: the line a selection that falls back logs. One line per
// request at most, so that chain builds that try the same window again stay
// quiet; it goes through object_error, which fails a statement under the
// runner's --strict.
#include "tables/fall_back.h"

#include <cinttypes>

// Arming sets a flag on the oscillator; the first report with a real cause clears it and sends one
// message, chosen by that cause, to object_error. Later reports return silently until the flag is
// set again.
void fall_back_arm(oscillator* x) { x->unreported = 1; }

void fall_back_report(oscillator* x, symbol* name, const fall_back& f) {
    // A report of none returns before the flag is cleared, so a selection that succeeds does not
    // use up the line a later failure needs.
    if (f.why == fall_back::cause::none || x->unreported == 0) return;
    x->unreported = 0;
    // Passing null to %s is undefined, so a missing name prints as empty quotes.
    const char* n = name != nullptr ? name->s_name : "";
    constexpr const char* cosine = "playing the cosine";
    switch (f.why) {
    case fall_back::cause::none:
        break;
    case fall_back::cause::no_buffer:
        object_error(x, "no buffer named \"%s\": %s", n, cosine);
        break;
    case fall_back::cause::not_a_buffer:
        object_error(x, "\"%s\" names an object of class %s, not a buffer~: %s", n,
                     f.class_name != nullptr ? f.class_name->s_name : "object", cosine);
        break;
    case fall_back::cause::busy:
        object_error(x, "buffer \"%s\" is being changed: %s", n, cosine);
        break;
    case fall_back::cause::no_samples:
        object_error(x, "buffer \"%s\" gives no samples: %s", n, cosine);
        break;
    case fall_back::cause::window_outside:
        // Offsets count from 0, so an offset equal to the total is already outside: 4096 of 4096
        // lands here.
        object_error(x, "buffer \"%s\": window starts at sample %" PRId64 " of %" PRId64 ": %s",
                     n, f.offset, f.total, cosine);
        break;
    case fall_back::cause::too_many_points:
        object_error(x,
                     "buffer \"%s\": cannot make a table of %" PRId64
                     " points: more than a table holds: %s",
                     n, f.points, cosine);
        break;
    case fall_back::cause::no_memory:
        // A count of 0 means memory ran out for the key, before any table, so no size is printed.
        if (f.points > 0) {
            object_error(x, "buffer \"%s\": cannot make a table of %" PRId64
                            " points: out of memory: %s",
                         n, f.points, cosine);
        } else {
            object_error(x, "buffer \"%s\": out of memory: %s", n, cosine);
        }
        break;
    case fall_back::cause::no_memory_to_refresh:
        // The one message without the cosine, because the cached table stays in use.
        object_error(x,
                     "buffer \"%s\": cannot read %" PRId64
                     " points again: out of memory: the table keeps its points",
                     n, f.points);
        break;
    }
}

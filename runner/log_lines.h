// The host's log as the runner prints it: every line on standard error as it
// comes, kept nowhere, prefixed with the statement that caused it and the
// patch name of the object that logged it:
//     t.patch:7: osc: orvix~: cannot set frequency: number is not finite
// Lines logged on the audio thread during a render carry the render's line.
#pragma once

#include "runner/patch.h"

// From now until host_quit, the host's lines go through p. Main thread.
void log_lines_attach(patch* p);

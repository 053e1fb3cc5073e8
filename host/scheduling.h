// Work handed to the main thread, tasks run at its every turn, and tasks run
// at quit.
#pragma once

#include <cstdint>

#include "host/atoms.h"

extern "C" {

// routine(x, selector, count, atoms)
typedef void (*defer_routine)(void* x, symbol* selector, int64_t count, atom* atoms);

// On the main thread: runs routine at once and returns. On any other thread:
// copies the atoms and runs routine on the main thread at its next turn.
void* defer(void* x, defer_routine routine, symbol* selector, int16_t count, atom* atoms);

typedef void (*idle_routine)(void* argument);
// routine(argument) runs on the main thread at each of its turns (after the
// deferred calls), tasks in the order installed, until quit. A module gives
// back there what its other threads handed over.
void idletask_install(idle_routine routine, void* argument);

typedef void (*quit_routine)(void* argument);
// routine(argument) runs once at host quit, tasks in the order installed.
void quittask_install(quit_routine routine, void* argument);

}  // extern "C"

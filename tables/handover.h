// Tables layer: bindings prepared on the main thread for the audio thread, and
// the list on which the audio thread hands back what a binding made it give up.
//
// The main thread does all the heavy work of a binding (tables/binding.h):
// it forms the key, looks it up, builds a missing table or reads refreshed
// points, and takes the table's reference for the binding record. It then
// publishes the record in the instance's `prepared` slot. The audio thread
// takes it with one exchange; after its binding the record holds what the
// instance gave up (the previous reference, the table's replaced points,
// which routines on other audio threads may still read in this vector) and
// goes onto the retire list, a lock-free stack whose nodes are the records
// themselves. The main thread empties the list at its next turn and
// releases, frees and returns everything there: by then no routine reads
// replaced points (several audio threads run in lock-step, between the main
// thread's turns; one running beside them has moved on to the new points).
// So the audio thread never allocates, frees, interns, looks up or counts.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "tables/bandlimit.h"
#include "tables/wavetable.h"

struct table_binding {
    symbol* key;          // the reference the record holds (null: none)
    wavetable* table;     // the table referenced under key; null without a default table
    // Refreshed points for table, with their count, stamp (later ones win)
    // and copies, or null.
    table_points* points;
    bool restart;         // a fall-back: the position restarts at 0
    bool points_replaced; // after the binding: `points` are those the table had before
    table_binding* next;  // link on the retire list
};

// Main thread. A cleared record from the host's allocator, or null.
table_binding* binding_new();
// Releases the reference and frees the points (and their copies) the record
// holds; keeps the record.
void binding_release_contents(table_binding* b);
// binding_release_contents, then the record itself. Null is ignored.
void binding_dispose(table_binding* b);

// Audio thread: hands b back to the main thread. No allocation, no lock.
void binding_retire(table_binding* b);

// Main thread: disposes of every record handed back so far.
void binding_collect();

// The headless host's private records and the calls its files make to one
// another. Nothing here is visible to modules.
//
// Threads: everything below is main-thread state unless a field says it is
// atomic. The audio thread sees only the running chain (chain.cpp builds it,
// audio_thread.cpp runs it), the log ring (log.cpp), the deferred-call stack
// (scheduling.cpp), symbols, memory counters and buffer reader states.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/embed.h"
#include "host/vector_sum.h"

using property_list = std::vector<std::pair<std::string, std::vector<atom>>>;

// The most fixed-type arguments a constructor or method may take.
constexpr int max_fixed_arguments = 3;

// Sets *error to text; error may be null.
inline void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// An object's class name for error texts.
inline std::string class_text(const object* x) {
    symbol* name = object_classname(x);
    return name ? name->s_name : "object";
}

// What a header's o_class stands for: a user class, or one of the host's own
// object-like records that also take per-object attributes.
enum class class_kind { user, method_entry, attribute, buffer };

// A routine dsp_add64 added, as the chain calls it.
struct routine_call {
    perform_routine routine;
    void* x;
    int64_t flags;
    void* user_data;
};

// One step of summing connections into an inlet vector, run after the entry
// it follows: a run of the inlet's connections in connection order, each
// added in turn to what the steps before left in to (first: to starts as
// the run's first source).
struct sum_step {
    const double* from[most_sources_a_step];
    double* to;
    int32_t sources;
    bool first;
};

// A signal object's place in a chain: ranges of the chain's arrays.
struct chain_entry {
    object* x = nullptr;
    uint32_t first_in = 0;  // in dsp_chain::ins
    uint32_t first_out = 0;
    uint32_t first_routine = 0;
    uint32_t first_step = 0;  // the steps that follow this entry
    int32_t in_count = 0;
    int32_t out_count = 0;
    uint32_t routine_count = 0;
    uint32_t step_count = 0;
    std::atomic<bool> removed{false};
};

// A part of a vector that several threads may share (chain.cpp plans them
// when the chain runs on more than one thread). Entries: the entries at
// chain_phase::first .. + count of dsp_chain::by_level, a task a run of them,
// each followed by its sum segments. Sums: the sum steps at first .. + count,
// in order, a task a range of `samples` samples of every one. In order: the
// entries one after the other, on one thread, then their segments.
enum class phase_kind : uint8_t { entries, sums, in_order };

struct chain_phase {
    phase_kind kind;
    bool shared;  // handed to the workers; otherwise the audio thread runs it alone
    uint32_t first;
    uint32_t count;
    uint32_t tasks;
    int32_t samples;  // sums: per task
    uint32_t first_task;  // entries and in order: in dsp_chain::task_segments
};

// The connections of one inlet whose sources one task runs, added by that
// task right after its entries: the sum steps at first_step .. + step_count.
// When the segment before it in connection order belongs to a lower task of
// the same shared phase (`after`), each chunk of samples waits until that
// segment has added the same chunk, so every sample keeps connection order.
struct sum_segment {
    uint32_t first_step;
    uint32_t step_count;
    int32_t after;   // the segment to wait for, or -1
    bool awaited;    // a later segment waits for this one
};

// A word of its own cache line, written by one thread at a time.
struct alignas(64) padded_word {
    std::atomic<uint64_t> value{0};
};

// Inlet vectors are read-only for routines: an unconnected inlet reads the
// shared zero vector, an inlet with one connection reads that outlet's vector.
// With phases, each vector runs them in order and no entry has steps of its
// own; without, each entry runs in chain order followed by its steps.
struct dsp_chain {
    double samplerate = 0.0;
    int32_t vector_size = 0;
    int32_t threads = 1;                  // planned for
    std::unique_ptr<chain_entry[]> entries;  // in signal order
    size_t entry_count = 0;
    std::vector<double*> ins;             // one per signal inlet of each entry
    std::vector<double*> outs;            // one per signal outlet of each entry
    std::vector<bool> out_kept;           // the outlet's vector holds its last vector
    std::vector<uint8_t> in_connected;    // per inlet: a signal reaches it
    std::vector<routine_call> routines;
    std::vector<sum_step> steps;
    std::vector<double> storage;          // the zero vector, then every other vector
    std::vector<chain_phase> phases;      // empty: one thread, in chain order
    std::vector<uint32_t> by_level;       // entry indices, in the order phases take them
    std::vector<sum_segment> segments;    // by phase, then task
    // Per task of each entries and in-order phase, then one more: its first
    // segment; the task's segments end where the next task's begin.
    std::vector<uint32_t> task_segments;
    int32_t chunk_samples = 0;            // a segment adds this many samples at a time
    // Shared phases, while a render runs: per task, the generation of the
    // phase it was last taken in; per segment, generation and chunks added.
    std::unique_ptr<padded_word[]> claims;
    std::unique_ptr<padded_word[]> progress;
    // Shared entries phases: per task (as task_segments), the time its
    // entries take, smoothed, in nanoseconds; per phase, threads + 1 bounds:
    // thread i first takes tasks owned_from[i] .. owned_from[i + 1], which
    // the audio thread sets from those times so that the runs take alike.
    std::unique_ptr<std::atomic<uint32_t>[]> task_time;
    std::unique_ptr<std::atomic<uint32_t>[]> owned_from;
    chain_entry* building = nullptr;      // whose "dsp64" is running
};
// The host's per-object state, behind object::o_data.
struct object_data {
    host_class* cls = nullptr;
    symbol* class_name = nullptr;
    property_list attributes;              // object_addattr_parse
    // One per outlet, in creation order: its index among the signal outlets,
    // or -1 for an outlet that is not a signal outlet.
    std::vector<int32_t> outlet_signal_index;
    int32_t first_outlet_handle = 0;       // what outlet_new returned for outlet 0
    std::vector<void*> more_outlet_handles;  // and for the others
    int32_t signal_inlets = 0;
    int32_t signal_outlets = 0;
    int64_t current_inlet = 0;             // inlet of the message being handled
    std::vector<symbol*> disabled_attributes;
    chain_entry* entry = nullptr;          // place in the last chain built, if any
    uint64_t creation_index = 0;
};

// An entry of a class's method table; also an object for object_addattr_parse.
struct method_entry {
    object header;
    std::string name;
    symbol* name_sym = nullptr;
    std::vector<int32_t> types;
    method handler = nullptr;
};

struct attribute {
    object header;
    std::string name;
    symbol* name_sym = nullptr;
    symbol* type = nullptr;
    int64_t flags = 0;
    method getter = nullptr;  // null: the host's own
    method setter = nullptr;  // null: the host's own
    int64_t offset = 0;
    property_list properties;
};

struct host_class {
    class_kind kind = class_kind::user;
    std::string name;
    symbol* name_sym = nullptr;
    method constructor = nullptr;
    method destructor = nullptr;
    int64_t record_size = 0;
    std::vector<int32_t> constructor_types;
    std::vector<method_entry*> methods;  // registration order; owned by the class
    hashtab* method_table = nullptr;     // name -> method_entry*
    std::vector<attribute*> attributes;  // registration order
    bool is_signal = false;
    bool in_order = false;  // host_class_set_in_order
};

// Classes --------------------------------------------------------------------

// The host's own class records for method entries, attributes and buffers.
host_class* host_kind_class(class_kind kind);
// Host state for a new object-like record of that class.
object_data* new_object_data(host_class* c);

// The class's method of that name, or null.
method_entry* class_find_method(host_class* c, symbol* name);
// The handler of a host-only message ("dsp64", "dspstate"...), or null.
method host_only_handler(object* x, const char* name);
bool is_host_object(const void* x);  // a live object made by object_alloc
// The record's host state; x must be null or start with an object header.
inline object_data* data_of(const void* x) {
    return x ? static_cast<const object*>(x)->o_data : nullptr;
}
// Live objects in creation order (buffers excluded).
const std::vector<object*>& host_objects();
// Frees the record and the host's state of an object whose constructor failed
// or that is being destroyed; runs no destructor.
void release_object(object* x);
void destroy_all_objects();

// Messages -------------------------------------------------------------------

// Calls c's constructor with args, which it may write to, converted as its
// type codes ask. False, with *why, when they do not fit: the constructor has
// not run. Otherwise *result holds what it returned.
bool call_constructor(host_class* c, std::vector<atom>* args, void** result, std::string* why);

// Attributes -----------------------------------------------------------------

attribute* find_attribute(const void* x, symbol* name);
// Runs the attribute's setter (or the host's own). Its result.
int64_t attribute_set(void* x, attribute* a, int64_t count, atom* atoms);

// Atoms ----------------------------------------------------------------------

// Words separated by blanks; "quoted" words are symbols. Integers (32-bit
// range) and floats as the patch scripts type them, every other word a symbol.
std::vector<atom> parse_words(const char* text);

// Symbols --------------------------------------------------------------------

void symbol_bind(symbol* name, object* thing);

// Memory and threads -----------------------------------------------------------

void set_thread_kind(thread_kind kind);

// Scheduling -------------------------------------------------------------------

void run_deferred();
void run_idle_tasks();
void drop_deferred_for(const void* x);
void run_quit_tasks();

// Log ----------------------------------------------------------------------------

void log_set_stderr(bool enabled);
void log_clear();  // a new session starts with an empty log
void drain_log();
void log_line(std::string line);  // main thread: record and print
void log_line_from(object* origin, std::string line);  // the same, from that object

// The chain --------------------------------------------------------------------

void audio_init(double samplerate, int32_t vector_size, bool keep_outlet_vectors);
// Takes x out of the chain; returns once its routines cannot run.
void chain_remove(object* x);
void remove_connections_of(object* x);
// Ends the audio thread and drops the chain and every connection.
void audio_shutdown();

// The audio thread ---------------------------------------------------------------

// Stops a free run, if any; returns once the audio thread is idle.
void stop_free_running();
// Starts the audio thread if it has not started and makes chain the one it
// runs, counting vectors from 0. The thread must be idle.
void set_running_chain(dsp_chain* chain);
// Returns once no vector that started before the call is still running.
void wait_for_vector_boundary();
// Stops and joins the audio thread; it runs no chain after.
void audio_thread_exit();
// Runs n vectors of chain on the calling thread alone.
void run_vectors_on_caller(dsp_chain* chain, int64_t n);
// A task of a shared phase as the thread running it took it: the phase's
// generation, the phase, the task.
struct task_claim {
    uint64_t generation;
    uint32_t phase;
    uint32_t task;
};
// Runs task of phase p of a vector: a range of samples of its sums, or a run
// of its entries followed by their segments. claim is null when one thread
// runs the phase's tasks in order.
void run_task(dsp_chain* chain, const chain_phase& p, uint32_t task, const task_claim* claim);
// The two halves of an entries task: its entries; the segments of tasks
// (count of them, in increasing order, whose entries have run), chunk by
// chunk, so that the thread adding the segments after them starts on a
// chunk as soon as these have added it. claim's task is the first of tasks.
void run_task_entries(dsp_chain* chain, const chain_phase& p, uint32_t task);
void add_segments(dsp_chain* chain, const chain_phase& p, const uint32_t* tasks, uint32_t count,
                  const task_claim* claim);

// Workers (workers.cpp) ------------------------------------------------------------

// Main thread, while no render runs: keeps count worker threads, which
// sleep until a render starts.
void workers_keep(int32_t count);
// Main thread, while no render runs: returns once no worker can still read
// the chain of the last render.
void workers_let_go();
// Audio thread: a render of chain starts; workers wake and help with shared
// phases until render_end.
void render_begin(dsp_chain* chain);
void render_end();
// Audio thread, inside a render: runs every phase of one vector, sharing
// those marked shared with the workers (never waiting on a lock for them:
// it takes tasks itself and spins only for tasks in progress).
void run_phases_shared(dsp_chain* chain);
// Inside a task of a shared phase: returns once segment `awaited` holds
// stamp (its generation and chunks added). Meanwhile it runs tasks of the
// phase below claim's task that nobody has taken, so that a thread taken off
// its core before taking its own tasks holds up nobody.
void wait_for_segment(dsp_chain* chain, const task_claim& claim, uint32_t awaited, uint64_t stamp);
// A segment's progress word: the phase's generation and the chunks added.
inline uint64_t segment_stamp(uint64_t generation, uint32_t chunks) {
    return (generation << 16) | chunks;
}

// Device-driven audio (device.cpp) --------------------------------------------------

// Takes the chain back from the device; returns once no render is running.
void device_pause();
// host_dsp_on built chain and sent "dspstate" 1: a driving device may run it.
void device_chain_built(dsp_chain* chain);
// The chain goes away: the device lets go of it and stops driving.
void device_shutdown();

// Buffers ----------------------------------------------------------------------

bool is_buffer(const void* x);
bool buffer_free_object(object* x);
void destroy_all_buffers();

// The main turn: deferred calls, idle tasks, then the log.
void main_turn();

// Module files (library.cpp) ----------------------------------------------------

// The system's loader: a handle, or null with *error set.
void* library_open(const std::string& path, std::string* error);
// The address of an exported function, or null.
void* library_symbol(void* library, const char* name);
void library_close(void* library);

// The headless host's private records and the calls its files make to one
// another. Nothing here is visible to modules.
//
// Threads: everything below is main-thread state unless a field says it is
// atomic. The audio thread sees only the running chain (audio.cpp), the log
// ring (log.cpp), the deferred-call stack (scheduling.cpp), symbols, memory
// counters and buffer reader states.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/embed.h"

using property_list = std::vector<std::pair<std::string, std::vector<atom>>>;

// What a header's o_class stands for: a user class, or one of the host's own
// object-like records that also take per-object attributes.
enum class class_kind { user, method_entry, attribute, buffer };

struct chain_entry;

// The host's per-object state, behind object::o_data.
struct object_data {
    host_class* cls = nullptr;
    symbol* class_name = nullptr;
    property_list attributes;              // object_addattr_parse
    std::vector<bool> outlet_is_signal;    // one per outlet, in creation order
    std::vector<int32_t> outlet_signal_index;
    std::vector<void*> outlet_handles;     // what outlet_new returned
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
void drop_deferred_for(const void* x);
void run_quit_tasks();

// Log ----------------------------------------------------------------------------

void log_set_stderr(bool enabled);
void log_clear();  // a new session starts with an empty log
void drain_log();
void log_line(std::string line);  // main thread: record and print

// Audio ------------------------------------------------------------------------

void audio_init(double samplerate, int32_t vector_size);
// Takes x out of the chain; returns once its routines cannot run.
void chain_remove(object* x);
void remove_connections_of(object* x);
// Returns once no vector that started before the call is still running.
void wait_for_vector_boundary();
void audio_shutdown();

// Buffers ----------------------------------------------------------------------

bool is_buffer(const void* x);
bool buffer_free_object(object* x);
void destroy_all_buffers();

// The main turn: deferred calls, then the log.
void main_turn();

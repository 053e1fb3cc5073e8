// The embedding interface: what a host program (orvix-render) and tests use to
// drive the headless host. Main thread only, unless a function says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

struct host_options {
    double samplerate = 44100.0;
    int32_t vector_size = 64;
    int64_t memory_cap = memory_no_cap;  // the largest single allocation (host/memory.h)
    bool log_to_stderr = true;  // log lines also go to standard error
    // False: the vector of an outlet that feeds others is reused within each
    // audio vector once they have read it, and host_outlet_vector gives null
    // for it. A large chain then stays in the processor's cache.
    bool keep_outlet_vectors = true;
    int32_t threads = 1;  // see host_set_threads
};

// Starts the host; the calling thread becomes its main thread.
void host_init(const host_options& options = {});
// Stops audio, destroys every object (buffers included), runs the quit tasks
// once and drains the log. Idempotent.
void host_quit();
bool host_running();

// Loading ------------------------------------------------------------------

// Opens the library, finds ext_main and calls it once. False with *error set
// when the file cannot be opened or has no ext_main.
bool host_load_module(const std::string& path, std::string* error);
// The entry of a module linked into the program itself: called once.
void host_call_entry(void (*entry)(void*));

// Objects ------------------------------------------------------------------

// The class registered under name in the patch name space, or null.
host_class* host_find_class(const std::string& name);
// New object; null with *error set when the class is unknown or its
// constructor returns null.
object* host_new_object(const std::string& class_name, const std::vector<atom>& atoms,
                        std::string* error = nullptr);
// Destroys the object: its destructor, then the host's own clean-up. Also
// removes its connections.
void host_free_object(object* x);

// Sends selector with atoms to inlet. A number selector ("int"/"float")
// reaches the object's "int" or "float" handler, with proxy_getinlet = inlet.
// False with *error set when the object has no such message or inlet.
bool host_send(object* x, int64_t inlet, const std::string& selector,
               const std::vector<atom>& atoms, std::string* error = nullptr);
// Runs a host-only message such as "assist" or "dblclick"; see classes.h.
bool host_assist(object* x, int64_t kind, int64_t index, std::string* text);
bool host_dblclick(object* x);

// Sets the attribute through its setter (or the host's own). The setter's
// result; -1 with *error set when there is no such attribute.
int64_t host_attr_set(object* x, const std::string& name, const std::vector<atom>& atoms,
                      std::string* error = nullptr);
// The attribute's value as its getter reads it. False when there is none.
bool host_attr_get(object* x, const std::string& name, std::vector<atom>* value);

// Signal connections; take effect at the next host_dsp_on. False with *error
// set for a missing outlet or inlet, or a connection that already exists.
bool host_connect(object* from, int32_t outlet, object* to, int32_t inlet,
                  std::string* error = nullptr);
bool host_disconnect(object* from, int32_t outlet, object* to, int32_t inlet,
                     std::string* error = nullptr);
int32_t host_inlet_count(object* x);   // every inlet, signal or not
int32_t host_signal_inlet_count(object* x);
int32_t host_outlet_count(object* x);
int32_t host_signal_outlet_count(object* x);

// Audio ----------------------------------------------------------------------

// Sample rate for objects created from now on and for the next host_dsp_on.
void host_set_samplerate(double rate);
double host_samplerate();
void host_set_vector_size(int32_t size);
int32_t host_vector_size();
// keep_outlet_vectors (see host_options) for the next host_dsp_on.
void host_set_keep_outlet_vectors(bool keep);
// The threads that compute each vector of lock-step audio (host_run_vectors),
// from the next host_dsp_on: the audio thread and threads - 1 workers it
// starts with the chain (1 to host_most_threads; others are clamped). Objects
// whose inputs are ready run at the same moment; sums into an inlet keep
// connection order, so the output is the same, sample for sample, for every
// count. A chain too small to gain runs on the audio thread alone.
// Free-running audio runs on the audio thread alone, as the main thread's
// turns then overlap its vectors; device-driven audio on the device's thread
// alone, whose callback must never wait on a worker.
void host_set_threads(int32_t threads);
int32_t host_threads();
constexpr int32_t host_most_threads = 256;
// The processors the process may run on.
int32_t host_available_processors();
// Objects of class c run one at a time, in chain order relative to one
// another, as on one thread (for objects that share state between
// instances, such as one output bus). Main thread, before host_dsp_on.
void host_class_set_in_order(host_class* c);

// Builds the chain: stops audio if it runs, orders objects by their signal
// connections, calls each one's "dsp64", then "dspstate" 1. False with *error
// set for a cycle.
bool host_dsp_on(std::string* error = nullptr);
// Stops audio and sends every object "dspstate" 0.
void host_dsp_off();
bool host_dsp_is_on();

// Lock-step: the audio thread computes n vectors while the caller waits.
void host_run_vectors(int64_t n);
// Free-running: the audio thread computes vectors until stopped, while the
// main thread goes on (call host_idle to give it turns). A positive
// vectors_per_second paces it; 0 runs as fast as it can.
void host_audio_start(double vectors_per_second = 0.0);
void host_audio_stop();
// Device-driven: an audio device's callback computes the vectors. From
// host_device_begin to host_device_end, while audio is on, host_device_render
// may run on a thread the host did not start (one at a time); each
// host_dsp_on hands it the new chain, and stopping or rebuilding audio takes
// the chain back first; host_quit ends it. Do not use host_run_vectors or
// host_audio_start meanwhile. Main thread.
void host_device_begin();
// Returns once no host_device_render is running; later ones compute nothing.
void host_device_end();
// Computes the next frames / vector size vectors of the chain on the calling
// thread, which is the host's audio thread while it does; what reaches the
// output is for the embedding's own objects to collect. Never waits, locks or
// allocates. False, computing nothing, when audio is off, the chain is being
// rebuilt or frames is not a whole number of vectors.
bool host_device_render(int64_t frames);
// Vectors computed since the last host_dsp_on. Any thread.
int64_t host_vectors_done();
// The last vector of a signal outlet (vector size samples; zeros before any
// audio ran), or null; null also for a connected outlet whose vector is
// reused (keep_outlet_vectors). Valid until the next host_dsp_on.
const double* host_outlet_vector(object* x, int32_t outlet);

// The routine the object gave dsp_add64 at the last host_dsp_on, or null.
perform_routine host_object_routine(object* x);

// The per-object disable flag that audio routines honour.
void host_set_disabled(object* x, bool disabled);

// The main thread's turn: runs deferred calls and prints queued log lines.
void host_idle();

// Log ------------------------------------------------------------------------

// Every log line since the last call ("CLASSNAME: text"), printed or not.
// Lines queued from the audio thread appear after host_idle (or a lock-step
// run, which drains the queue when it returns).
std::vector<std::string> host_take_log();
// Lines from the audio thread lost because its queue was full, since start.
int64_t host_log_dropped();

// Hands every log line to sink instead, on the main thread as it comes (lines
// from the audio thread at its next turn): the object that logged it (null
// for the host's own lines) and the line "CLASSNAME: text". Nothing is then
// printed or kept for host_take_log. A null sink restores both.
using host_log_sink = void (*)(void* context, object* origin, const std::string& line);
void host_set_log_sink(host_log_sink sink, void* context);

// Buffers --------------------------------------------------------------------

// Creates the "buffer~" bound to name, or replaces the contents of the one
// there; samples interleaved, frames = samples.size() / channels. Waits until
// no reader holds it. False with *error set for channels < 1, a count that is
// not a multiple of channels, or a name bound to another kind of object.
bool host_buffer_set(const std::string& name, int32_t channels, const std::vector<float>& samples,
                     std::string* error = nullptr);
// The buffer bound to name, or null.
object* host_buffer_find(const std::string& name);
// Unbinds and destroys it once no audio routine can be using it.
bool host_buffer_free(const std::string& name);
// While set, buffer_edit_begin on it answers nonzero (tests of the back-off).
void host_buffer_set_busy(const std::string& name, bool busy);
// Completed buffer_edit_begin calls on it (0 for an unknown name).
int64_t host_buffer_read_count(const std::string& name);

// Introspection for tests ----------------------------------------------------------------

struct host_method_info {
    std::string name;
    std::vector<int32_t> types;
    method handler;
    // Attributes of the method entry, as name and parsed atoms.
    std::vector<std::pair<std::string, std::vector<atom>>> attributes;
};

struct host_attribute_info {
    std::string name;
    std::string type;   // "float64", "symbol", "atom_long"
    int64_t flags;
    int64_t offset;
    method getter;      // null: the host's own
    method setter;      // null: the host's own
    // Properties added with class_attr_addattr_*, in order: label, style...
    std::vector<std::pair<std::string, std::vector<atom>>> properties;
};

// In registration order.
std::vector<host_method_info> host_class_methods(host_class* c);
std::vector<host_attribute_info> host_class_attributes(host_class* c);
int64_t host_class_record_size(host_class* c);
bool host_class_is_signal(host_class* c);

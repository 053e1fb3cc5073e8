// The host's life: start, the main thread's turn, loading modules, quit.
#include <algorithm>

#include "host/internal.h"

namespace {

struct session {
    bool running = false;
    std::vector<void*> modules;            // library handles, kept until the process ends
    std::vector<void (*)(void*)> entries;  // entries already called
};

// Allocated on first use and never deleted, so it can still be used while static objects are being
// destroyed.
session& state() {
    static auto* s = new session;
    return *s;
}

// The entry is recorded before it runs, so one that leads back here is not started a second time.
bool call_once(void (*entry)(void*)) {
    auto& entries = state().entries;
    if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return false;
    entries.push_back(entry);
    entry(nullptr);
    return true;
}

}  // namespace

// While the host runs, another call does nothing and its options are ignored; host_quit has to
// come first.
void host_init(const host_options& options) {
    session& s = state();
    if (s.running) return;
    set_thread_kind(THREAD_MAIN);
    memory_set_cap(options.memory_cap);
    log_set_stderr(options.log_to_stderr);
    log_clear();
    audio_init(options.samplerate, options.vector_size, options.keep_outlet_vectors);
    host_set_threads(options.threads);
    common_symbols_gettable();
    s.running = true;
}

void host_quit() {
    session& s = state();
    if (!s.running) return;
    host_dsp_off();  // stops audio, "dspstate" 0, the main turn
    // Before run_deferred, so that calls still waiting for these objects are dropped with them
    // instead of running on freed memory.
    destroy_all_objects();
    destroy_all_buffers();
    run_deferred();
    run_quit_tasks();
    audio_shutdown();
    drain_log();
    // modules and entries are kept, so loading a module again after a new host_init does not
    // repeat its ext_main.
    s.running = false;
}

bool host_running() { return state().running; }

void main_turn() {
    run_deferred();
    run_idle_tasks();
    drain_log();
}

void host_idle() { main_turn(); }

bool host_load_module(const std::string& path, std::string* error) {
    void* handle = library_open(path, error);
    if (!handle) return false;
    auto entry = reinterpret_cast<void (*)(void*)>(library_symbol(handle, "ext_main"));
    if (!entry) {
        library_close(handle);
        if (error) *error = path + " has no ext_main";
        return false;
    }
    auto& modules = state().modules;
    // Recognised by its handle, not its path.
    if (std::find(modules.begin(), modules.end(), handle) != modules.end()) {
        library_close(handle);  // loaded before: one reference is enough
        return true;
    }
    modules.push_back(handle);
    // Does nothing if host_call_entry has already run this entry.
    call_once(entry);
    return true;
}

void host_call_entry(void (*entry)(void*)) {
    if (entry) call_once(entry);
}

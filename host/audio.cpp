// Signal connections, the audio chain and the audio thread.
//
// "dsp on" orders the signal objects by their connections, gives every object
// its own vector per signal inlet and outlet, and collects the routines that
// "dsp64" hands to dsp_add64. For each vector the audio thread fills each
// inlet vector with the sum of the outlets connected to it (zeros when none)
// and calls the object's routines, in chain order.
//
// Taking an object out of a running chain needs no lock: the main thread
// marks its entry removed and then waits, if a vector is in progress, until
// that vector ends (vector_seq is odd inside a vector). Only the main thread
// ever waits; the audio thread never waits for it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>

#include "host/internal.h"

// One routine with the arguments it was registered with in dsp_add64; run_vector hands x, flags
// and user_data back unchanged on every call.
struct routine_call {
    perform_routine routine;
    void* x;
    int64_t flags;
    void* user_data;
};

// An object's place in the chain. ins, outs and sources point into the chain's storage, so an
// entry is usable only as long as its chain. The main thread sets removed, and the entry itself
// stays until the chain is replaced.
struct chain_entry {
    object* x = nullptr;
    std::vector<routine_call> routines;
    std::vector<double*> ins;                         // one per signal inlet
    std::vector<double*> outs;                        // one per signal outlet
    std::vector<std::vector<const double*>> sources;  // per inlet: outlets summed into it
    std::atomic<bool> removed{false};
    bool outputs_cleared = false;  // audio thread
};

struct dsp_chain {
    double samplerate = 0.0;
    int32_t vector_size = 0;
    std::vector<std::unique_ptr<chain_entry>> entries;  // in signal order
    // Must not be resized once build_chain has handed out pointers into it.
    std::vector<double> storage;                        // every inlet and outlet vector
    chain_entry* building = nullptr;                    // whose "dsp64" is running
};

namespace {

// Holds plain pointers and owns neither object. Changes to the list reach the audio thread only
// when host_dsp_on builds the next chain.
struct connection {
    object* from;
    int32_t outlet;
    object* to;
    int32_t inlet;
};

// The main thread sets a command and the audio thread returns it to idle when the run is over,
// which is what waiting callers test. After exit, audio_shutdown resets it.
enum class command { idle, run_count, run_free, exit };

constexpr int32_t largest_vector_size = 1 << 16;
constexpr int64_t most_signal_inlets = 1024;

struct audio_state {
    std::atomic<double> samplerate{44100.0};
    // The size for the next chain; a chain already built keeps its own copy.
    int32_t vector_size = 64;
    std::vector<connection> connections;
    std::unique_ptr<dsp_chain> chain;
    bool dsp_on = false;
    // Used by the main thread only; the audio thread is told to end through stop.
    bool free_running = false;

    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    command cmd = command::idle;  // guarded by mutex, as are the three below
    int64_t count = 0;
    double vectors_per_second = 0.0;
    dsp_chain* running_chain = nullptr;
    std::atomic<bool> stop{false};

    std::atomic<uint64_t> vector_seq{0};
    std::atomic<int64_t> vectors_done{0};
};

// Never destroyed: the audio thread may still run while a program ends
// without host_quit.
audio_state& audio() {
    static audio_state* a = new audio_state;
    return *a;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string class_text(const object* x) {
    symbol* name = object_classname(x);
    return name ? name->s_name : "object";
}

// Runs one vector on the audio thread. Since entries are in signal order, the outlets summed into
// an inlet have already been computed in this same vector.
void run_vector(dsp_chain* chain) {
    audio_state& a = audio();
    // Odd: inside a vector. Sequentially consistent, like the loads of the
    // removed marks and of bound names that follow, so that the main thread,
    // which stores those before it reads vector_seq, never misses a vector
    // that could still see the old value.
    a.vector_seq.fetch_add(1);
    const int32_t n = chain->vector_size;
    for (const auto& entry : chain->entries) {
        chain_entry& e = *entry;
        if (e.removed.load()) {
            // Later entries still sum these outlets, so they are silenced, or the last vector
            // would repeat for ever. Once is enough, as the removed object's routines no longer
            // run.
            if (!e.outputs_cleared) {
                for (double* out : e.outs) std::fill(out, out + n, 0.0);
                e.outputs_cleared = true;
            }
            continue;
        }
        for (size_t k = 0; k < e.ins.size(); ++k) {
            double* in = e.ins[k];
            const std::vector<const double*>& sources = e.sources[k];
            if (sources.empty()) {
                std::fill(in, in + n, 0.0);
                continue;
            }
            // Even a single source is copied, so a routine that writes into its inlet vector does
            // not alter the outlet it came from.
            std::copy(sources[0], sources[0] + n, in);
            for (size_t s = 1; s < sources.size(); ++s) {
                for (int32_t i = 0; i < n; ++i) in[i] += sources[s][i];
            }
        }
        auto in_count = static_cast<int32_t>(e.ins.size());
        auto out_count = static_cast<int32_t>(e.outs.size());
        // Routines of one object share the same vectors, so a later one sees what an earlier one
        // wrote.
        for (const routine_call& r : e.routines) {
            r.routine(r.x, chain, e.ins.data(), in_count, e.outs.data(), out_count, n, r.flags,
                      r.user_data);
        }
    }
    // Even again: this releases a main thread held in wait_for_vector_boundary.
    a.vector_seq.fetch_add(1);
    a.vectors_done.fetch_add(1, std::memory_order_relaxed);
}

// Waits for a command, runs it with the mutex released and then reports idle. The command stays
// set during the run, so callers waiting on done return only after the last vector.
void audio_thread_main() {
    set_thread_kind(THREAD_AUDIO);
    audio_state& a = audio();
    std::unique_lock<std::mutex> lock(a.mutex);
    for (;;) {
        a.wake.wait(lock, [&] { return a.cmd != command::idle; });
        if (a.cmd == command::exit) return;
        dsp_chain* chain = a.running_chain;
        if (a.cmd == command::run_count) {
            int64_t n = a.count;
            lock.unlock();
            for (int64_t i = 0; i < n; ++i) run_vector(chain);
            lock.lock();
        } else {
            double rate = a.vectors_per_second;
            lock.unlock();
            using clock = std::chrono::steady_clock;
            auto period = rate > 0.0 ? std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(1.0 / rate))
                                     : clock::duration::zero();
            // Deadlines are spaced from the start time rather than from the end of each vector, so
            // delays do not add up. At 100 vectors per second they lie 10 ms apart; after a late
            // vector the next follows without a wait until the schedule is met.
            auto next = clock::now();
            while (!a.stop.load(std::memory_order_acquire)) {
                run_vector(chain);
                if (rate > 0.0) {
                    next += period;
                    std::unique_lock<std::mutex> pace(a.mutex);
                    // Waiting on the condition variable instead of sleeping lets stop_free_running
                    // end the pause early.
                    a.wake.wait_until(pace, next,
                                      [&] { return a.stop.load(std::memory_order_acquire); });
                }
            }
            lock.lock();
        }
        a.cmd = command::idle;
        a.done.notify_all();
    }
}

void ensure_thread() {
    audio_state& a = audio();
    if (!a.thread.joinable()) a.thread = std::thread(audio_thread_main);
}

// Returns once the audio thread is idle, after which the chain may be replaced or freed. Does
// nothing if no free run was started.
void stop_free_running() {
    audio_state& a = audio();
    if (!a.free_running) return;
    std::unique_lock<std::mutex> lock(a.mutex);
    // Set under the mutex, so the paced wait cannot check stop, miss the notification and then
    // sleep through it.
    a.stop.store(true, std::memory_order_release);
    a.wake.notify_all();
    // Also covers a run that the thread has not yet picked up: it then finds stop set, runs no
    // vector and reports idle.
    a.done.wait(lock, [&] { return a.cmd == command::idle; });
    a.free_running = false;
}

void send_dspstate(int32_t state) {
    std::vector<object*> objects = host_objects();  // a handler may create or destroy objects
    for (object* x : objects) {
        // The list is a snapshot, so an earlier handler may have destroyed this object.
        if (!is_host_object(x)) continue;
        if (method handler = host_only_handler(x, "dspstate")) {
            reinterpret_cast<void (*)(void*, int32_t)>(handler)(x, state);
        }
    }
}

// Signal objects in an order where every object comes after those feeding
// it; ties keep creation order. False for a cycle.
bool signal_order(std::vector<object*>* order, std::string* error) {
    std::vector<object*> nodes;
    for (object* x : host_objects()) {
        if (data_of(x)->cls->is_signal) nodes.push_back(x);
    }
    std::unordered_map<object*, size_t> index;
    for (size_t i = 0; i < nodes.size(); ++i) index[nodes[i]] = i;
    std::vector<std::vector<size_t>> feeds(nodes.size());
    // Counts the connections into each object that come from objects not yet placed. Two
    // connections between the same pair count twice here and appear twice in feeds, so the count
    // still reaches zero.
    std::vector<size_t> waiting(nodes.size(), 0);
    for (const connection& c : audio().connections) {
        auto from = index.find(c.from);
        auto to = index.find(c.to);
        if (from == index.end() || to == index.end()) continue;
        feeds[from->second].push_back(to->second);
        ++waiting[to->second];
    }
    // The smallest index comes out first, and indices follow host_objects; this is what settles
    // ties.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (waiting[i] == 0) ready.push(i);
    }
    order->clear();
    while (!ready.empty()) {
        size_t i = ready.top();
        ready.pop();
        order->push_back(nodes[i]);
        for (size_t j : feeds[i]) {
            if (--waiting[j] == 0) ready.push(j);
        }
    }
    // Objects on a loop wait for each other, so their counts never reach zero and they are not
    // placed. An object connected to itself is such a case.
    if (order->size() == nodes.size()) return true;
    std::string names;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (waiting[i] == 0) continue;
        names += (names.empty() ? "" : ", ") + class_text(nodes[i]);
    }
    set_error(error, "the signal connections form a loop through " + names);
    return false;
}

// Allocates all vectors in one block, gives each object its slices, and then resolves the
// connections. With 64 samples, an object with 1 inlet and 1 outlet followed by one with 2 inlets
// needs 4 vectors, or 256 doubles. Each object's entry pointer moves to the new chain here, so the
// old one must no longer be running.
std::unique_ptr<dsp_chain> build_chain(const std::vector<object*>& order) {
    audio_state& a = audio();
    auto chain = std::make_unique<dsp_chain>();
    chain->samplerate = a.samplerate.load();
    chain->vector_size = a.vector_size;
    const size_t n = static_cast<size_t>(chain->vector_size);
    size_t vectors = 0;
    for (object* x : order) {
        vectors += static_cast<size_t>(x->o_data->signal_inlets + x->o_data->signal_outlets);
    }
    chain->storage.assign(vectors * n, 0.0);
    double* next = chain->storage.data();
    std::unordered_map<object*, chain_entry*> entry_of;
    for (object* x : order) {
        auto entry = std::make_unique<chain_entry>();
        entry->x = x;
        object_data* data = x->o_data;
        for (int32_t k = 0; k < data->signal_inlets; ++k, next += n) entry->ins.push_back(next);
        for (int32_t k = 0; k < data->signal_outlets; ++k, next += n) entry->outs.push_back(next);
        entry->sources.resize(entry->ins.size());
        data->entry = entry.get();
        entry_of[x] = entry.get();
        chain->entries.push_back(std::move(entry));
    }
    // A second pass, because it needs the outlet vectors of every entry to be assigned.
    for (const connection& c : a.connections) {
        auto from = entry_of.find(c.from);
        auto to = entry_of.find(c.to);
        if (from == entry_of.end() || to == entry_of.end()) continue;
        // A connection numbers all outlets of the object, while outs holds only the signal ones,
        // so the number has to be mapped.
        auto outlet = static_cast<size_t>(
            c.from->o_data->outlet_signal_index[static_cast<size_t>(c.outlet)]);
        auto inlet = static_cast<size_t>(c.inlet);
        // z_dsp_setup may have changed the inlets since the connection was made.
        if (inlet >= to->second->sources.size() || outlet >= from->second->outs.size()) continue;
        to->second->sources[inlet].push_back(from->second->outs[outlet]);
    }
    return chain;
}

}  // namespace

// Module calls -------------------------------------------------------------------

void z_dsp_setup(signal_object* x, int64_t signal_count) {
    object_data* data = data_of(x);
    if (!data) return;
    data->signal_inlets = static_cast<int32_t>(std::clamp<int64_t>(signal_count, 0, most_signal_inlets));
}

// When this returns on the main thread, the audio thread no longer calls the object's routines.
void z_dsp_free(signal_object* x) { chain_remove(&x->z_ob); }

// Takes effect only while host_dsp_on is running a "dsp64" handler; at other times building is
// null and the call is ignored. The routine goes to the object whose handler is running, whatever
// x is.
void dsp_add64(dsp_chain* chain, void* x, perform_routine routine, int64_t flags,
               void* user_data) {
    if (!chain || !chain->building || !routine) return;
    chain->building->routines.push_back({routine, x, flags, user_data});
}

// Gives the current setting, which may differ from the rate of a chain built before it changed.
float sys_getsr() { return static_cast<float>(audio().samplerate.load()); }

// Host-internal ---------------------------------------------------------------------

void audio_init(double samplerate, int32_t vector_size) {
    host_set_samplerate(samplerate);
    host_set_vector_size(vector_size);
}

// The mark must be stored before the wait: a vector that starts later then sees it, and one
// already running is waited for. A second call finds no entry and returns.
void chain_remove(object* x) {
    object_data* data = data_of(x);
    if (!data || !data->entry) return;
    chain_entry* entry = data->entry;
    data->entry = nullptr;
    entry->removed.store(true);
    wait_for_vector_boundary();
}

void wait_for_vector_boundary() {
    if (host_thread_kind() == THREAD_AUDIO) return;  // the caller is that vector
    audio_state& a = audio();
    // Waits for this number to change, not for an even one. If it reads 7, then 8 or 9 ends the
    // wait, so a new vector starting at once does not prolong it.
    uint64_t seq = a.vector_seq.load();
    if ((seq & 1) == 0) return;
    while (a.vector_seq.load() == seq) std::this_thread::yield();
}

// Must run before the object's memory is reused, or a new object at the same address would inherit
// its connections.
void remove_connections_of(object* x) {
    auto& list = audio().connections;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [x](const connection& c) { return c.from == x || c.to == x; }),
               list.end());
}

// The thread is joined before the chain is freed, since it may still hold a pointer to it. Entry
// pointers are cleared first because they point into that chain.
void audio_shutdown() {
    audio_state& a = audio();
    stop_free_running();
    if (a.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(a.mutex);
            a.cmd = command::exit;
            a.wake.notify_all();
        }
        a.thread.join();
        // Otherwise a thread started later would read exit and end at once.
        a.cmd = command::idle;
    }
    for (object* x : host_objects()) x->o_data->entry = nullptr;
    a.running_chain = nullptr;
    a.chain.reset();
    a.connections.clear();
    a.dsp_on = false;
}

// Embedding ---------------------------------------------------------------------------

bool host_connect(object* from, int32_t outlet, object* to, int32_t inlet, std::string* error) {
    if (!is_host_object(from) || !is_host_object(to)) {
        set_error(error, "no such object");
        return false;
    }
    object_data* source = from->o_data;
    if (outlet < 0 || outlet >= static_cast<int32_t>(source->outlet_is_signal.size()) ||
        !source->outlet_is_signal[static_cast<size_t>(outlet)]) {
        set_error(error, class_text(from) + " has no signal outlet " + std::to_string(outlet));
        return false;
    }
    if (inlet < 0 || inlet >= to->o_data->signal_inlets) {
        set_error(error, class_text(to) + " has no signal inlet " + std::to_string(inlet));
        return false;
    }
    for (const connection& c : audio().connections) {
        if (c.from == from && c.outlet == outlet && c.to == to && c.inlet == inlet) {
            set_error(error, "that connection exists already");
            return false;
        }
    }
    audio().connections.push_back({from, outlet, to, inlet});
    return true;
}

// The objects are only compared, not read, so pointers to destroyed objects simply match nothing.
bool host_disconnect(object* from, int32_t outlet, object* to, int32_t inlet,
                     std::string* error) {
    auto& list = audio().connections;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->from == from && it->outlet == outlet && it->to == to && it->inlet == inlet) {
            list.erase(it);
            return true;
        }
    }
    set_error(error, "no such connection");
    return false;
}

void host_set_samplerate(double rate) { audio().samplerate.store(rate); }

double host_samplerate() { return audio().samplerate.load(); }

void host_set_vector_size(int32_t size) {
    // Sizes outside 1 to 65536 are ignored and the previous size stays.
    if (size >= 1 && size <= largest_vector_size) audio().vector_size = size;
}

int32_t host_vector_size() { return audio().vector_size; }

// Builds and installs a new chain, lets each object register its routines, and then announces the
// state. It leaves the audio thread idle: vectors run only after host_run_vectors or
// host_audio_start, even if a free run was active before.
bool host_dsp_on(std::string* error) {
    audio_state& a = audio();
    std::vector<object*> order;
    if (!signal_order(&order, error)) return false;  // the running chain stays as it was
    stop_free_running();
    ensure_thread();
    std::unique_ptr<dsp_chain> chain = build_chain(order);
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.running_chain = chain.get();
    }
    a.chain = std::move(chain);  // the old chain goes; the audio thread is idle
    a.vectors_done.store(0);
    dsp_chain* built = a.chain.get();
    for (const auto& entry : built->entries) {
        object* x = entry->x;
        // An earlier "dsp64" handler may have destroyed this object. The removed mark also catches
        // a new object at the same address.
        if (!is_host_object(x) || entry->removed.load()) continue;
        method handler = host_only_handler(x, "dsp64");
        if (!handler) continue;
        // The extra element keeps data() usable for an object without signal inlets.
        std::vector<int16_t> connected(entry->sources.size() + 1, 0);
        for (size_t k = 0; k < entry->sources.size(); ++k) {
            connected[k] = entry->sources[k].empty() ? 0 : 1;
        }
        built->building = entry.get();
        reinterpret_cast<void (*)(void*, dsp_chain*, int16_t*, double, int32_t, int64_t)>(handler)(
            x, built, connected.data(), built->samplerate, built->vector_size, 0);
        built->building = nullptr;
    }
    a.dsp_on = true;
    send_dspstate(1);
    return true;
}

// The chain is kept, so host_outlet_vector can still read the last output, but host_run_vectors
// and host_audio_start refuse to run it. "dspstate" is sent only if audio was on.
void host_dsp_off() {
    audio_state& a = audio();
    stop_free_running();
    if (a.dsp_on) {
        a.dsp_on = false;
        send_dspstate(0);
    }
    main_turn();
}

bool host_dsp_is_on() { return audio().dsp_on; }

// Runs n vectors and returns when they are done. main_turn is called even if nothing ran, for
// instance with n = 0 or audio off.
void host_run_vectors(int64_t n) {
    audio_state& a = audio();
    if (n > 0 && a.dsp_on && a.chain) {
        // A free run must end first, as the thread accepts a new command only when idle.
        stop_free_running();
        std::unique_lock<std::mutex> lock(a.mutex);
        a.cmd = command::run_count;
        a.count = n;
        a.wake.notify_all();
        a.done.wait(lock, [&] { return a.cmd == command::idle; });
    }
    main_turn();
}

// Starts a run that lasts until stop_free_running. A rate of zero or less means no pauses between
// vectors. Does nothing if audio is off or a free run is already active.
void host_audio_start(double vectors_per_second) {
    audio_state& a = audio();
    if (!a.dsp_on || !a.chain || a.free_running) return;
    ensure_thread();
    std::lock_guard<std::mutex> lock(a.mutex);
    // Cleared before the command is given, or a stop left from the last run would end this one at
    // once.
    a.stop.store(false, std::memory_order_relaxed);
    a.vectors_per_second = vectors_per_second > 0.0 ? vectors_per_second : 0.0;
    a.cmd = command::run_free;
    a.wake.notify_all();
    a.free_running = true;
}

void host_audio_stop() {
    stop_free_running();
    main_turn();
}

int64_t host_vectors_done() { return audio().vectors_done.load(std::memory_order_relaxed); }

// The pointer leads into the chain's storage: it is valid until the next host_dsp_on or
// audio_shutdown, and its contents change while vectors run. Null if the object is in no chain or
// the outlet carries no signal.
const double* host_outlet_vector(object* x, int32_t outlet) {
    if (!is_host_object(x)) return nullptr;
    object_data* data = x->o_data;
    if (!data->entry || outlet < 0 || outlet >= static_cast<int32_t>(data->outlet_is_signal.size()) ||
        !data->outlet_is_signal[static_cast<size_t>(outlet)]) {
        return nullptr;
    }
    // An outlet made after the chain was built has no vector in it.
    auto index = static_cast<size_t>(data->outlet_signal_index[static_cast<size_t>(outlet)]);
    return index < data->entry->outs.size() ? data->entry->outs[index] : nullptr;
}

// Gives the first routine the object registered, or null if it has none in the current chain.
perform_routine host_object_routine(object* x) {
    if (!is_host_object(x) || !x->o_data->entry || x->o_data->entry->routines.empty()) {
        return nullptr;
    }
    return x->o_data->entry->routines.front().routine;
}

// Only sets the flag in the object's header; run_vector does not look at it and goes on calling
// the routines. The is_signal check comes first because only signal objects have that header.
void host_set_disabled(object* x, bool disabled) {
    if (!is_host_object(x) || !x->o_data->cls->is_signal) return;
    auto* header = reinterpret_cast<signal_object*>(x);
    std::atomic_ref<int32_t>(header->z_disabled).store(disabled ? 1 : 0, std::memory_order_relaxed);
}

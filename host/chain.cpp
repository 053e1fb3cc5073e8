// Signal connections and building the audio chain.
//
// "dsp on" orders the signal objects by their connections, gives every object
// its own vector per signal inlet and outlet, and collects the routines that
// "dsp64" hands to dsp_add64. The audio thread (audio_thread.cpp) then runs
// the chain built last.
//
// Taking an object out of a running chain needs no lock: the main thread
// marks its entry removed and then waits for the vector in progress, if any,
// to end. Main thread, but for sys_getsr, which any thread may call.
#include <algorithm>
#include <queue>
#include <unordered_map>

#include "host/internal.h"

namespace {

struct connection {
    object* from;
    int32_t outlet;
    object* to;
    int32_t inlet;
};

constexpr int32_t largest_vector_size = 1 << 16;
constexpr int64_t most_signal_inlets = 1024;

struct dsp_state {
    std::atomic<double> samplerate{44100.0};
    int32_t vector_size = 64;
    std::vector<connection> connections;
    std::unique_ptr<dsp_chain> chain;
    bool dsp_on = false;
};

// Never destroyed: the audio thread may still run the chain while a program
// ends without host_quit.
dsp_state& dsp() {
    static dsp_state* s = new dsp_state;
    return *s;
}

void send_dspstate(int32_t state) {
    std::vector<object*> objects = host_objects();  // a handler may create or destroy objects
    for (object* x : objects) {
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
    std::vector<size_t> waiting(nodes.size(), 0);
    for (const connection& c : dsp().connections) {
        auto from = index.find(c.from);
        auto to = index.find(c.to);
        if (from == index.end() || to == index.end()) continue;
        feeds[from->second].push_back(to->second);
        ++waiting[to->second];
    }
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
    if (order->size() == nodes.size()) return true;
    std::string names;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (waiting[i] == 0) continue;
        names += (names.empty() ? "" : ", ") + class_text(nodes[i]);
    }
    set_error(error, "the signal connections form a loop through " + names);
    return false;
}

std::unique_ptr<dsp_chain> build_chain(const std::vector<object*>& order) {
    dsp_state& s = dsp();
    auto chain = std::make_unique<dsp_chain>();
    chain->samplerate = s.samplerate.load();
    chain->vector_size = s.vector_size;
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
    for (const connection& c : s.connections) {
        auto from = entry_of.find(c.from);
        auto to = entry_of.find(c.to);
        if (from == entry_of.end() || to == entry_of.end()) continue;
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

void z_dsp_free(signal_object* x) { chain_remove(&x->z_ob); }

void dsp_add64(dsp_chain* chain, void* x, perform_routine routine, int64_t flags,
               void* user_data) {
    if (!chain || !chain->building || !routine) return;
    chain->building->routines.push_back({routine, x, flags, user_data});
}

float sys_getsr() { return static_cast<float>(dsp().samplerate.load()); }

// Host-internal ---------------------------------------------------------------------

void audio_init(double samplerate, int32_t vector_size) {
    host_set_samplerate(samplerate);
    host_set_vector_size(vector_size);
}

void chain_remove(object* x) {
    object_data* data = data_of(x);
    if (!data || !data->entry) return;
    chain_entry* entry = data->entry;
    data->entry = nullptr;
    entry->removed.store(true);
    wait_for_vector_boundary();
}

void remove_connections_of(object* x) {
    auto& list = dsp().connections;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [x](const connection& c) { return c.from == x || c.to == x; }),
               list.end());
}

void audio_shutdown() {
    dsp_state& s = dsp();
    audio_thread_exit();
    for (object* x : host_objects()) x->o_data->entry = nullptr;
    s.chain.reset();
    s.connections.clear();
    s.dsp_on = false;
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
    for (const connection& c : dsp().connections) {
        if (c.from == from && c.outlet == outlet && c.to == to && c.inlet == inlet) {
            set_error(error, "that connection exists already");
            return false;
        }
    }
    dsp().connections.push_back({from, outlet, to, inlet});
    return true;
}

bool host_disconnect(object* from, int32_t outlet, object* to, int32_t inlet,
                     std::string* error) {
    auto& list = dsp().connections;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->from == from && it->outlet == outlet && it->to == to && it->inlet == inlet) {
            list.erase(it);
            return true;
        }
    }
    set_error(error, "no such connection");
    return false;
}

void host_set_samplerate(double rate) { dsp().samplerate.store(rate); }

double host_samplerate() { return dsp().samplerate.load(); }

void host_set_vector_size(int32_t size) {
    if (size >= 1 && size <= largest_vector_size) dsp().vector_size = size;
}

int32_t host_vector_size() { return dsp().vector_size; }

bool host_dsp_on(std::string* error) {
    dsp_state& s = dsp();
    std::vector<object*> order;
    if (!signal_order(&order, error)) return false;  // the running chain stays as it was
    stop_free_running();
    std::unique_ptr<dsp_chain> chain = build_chain(order);
    set_running_chain(chain.get());
    s.chain = std::move(chain);  // the old chain goes; the audio thread is idle
    dsp_chain* built = s.chain.get();
    for (const auto& entry : built->entries) {
        object* x = entry->x;
        if (!is_host_object(x) || entry->removed.load()) continue;
        method handler = host_only_handler(x, "dsp64");
        if (!handler) continue;
        std::vector<int16_t> connected(entry->sources.size() + 1, 0);
        for (size_t k = 0; k < entry->sources.size(); ++k) {
            connected[k] = entry->sources[k].empty() ? 0 : 1;
        }
        built->building = entry.get();
        reinterpret_cast<void (*)(void*, dsp_chain*, int16_t*, double, int32_t, int64_t)>(handler)(
            x, built, connected.data(), built->samplerate, built->vector_size, 0);
        built->building = nullptr;
    }
    s.dsp_on = true;
    send_dspstate(1);
    return true;
}

void host_dsp_off() {
    dsp_state& s = dsp();
    stop_free_running();
    if (s.dsp_on) {
        s.dsp_on = false;
        send_dspstate(0);
    }
    main_turn();
}

bool host_dsp_is_on() { return dsp().dsp_on; }

perform_routine host_object_routine(object* x) {
    if (!is_host_object(x) || !x->o_data->entry || x->o_data->entry->routines.empty()) {
        return nullptr;
    }
    return x->o_data->entry->routines.front().routine;
}

// Signal connections and building the audio chain.
//
// "dsp on" orders the signal objects by their connections, plans their
// vectors and collects the routines that "dsp64" hands to dsp_add64. The
// audio thread (audio_thread.cpp) then runs the chain built last.
//
// The plan: an unconnected inlet reads one shared zero vector; an inlet with
// one connection reads the outlet's vector itself; an inlet with several gets
// a vector that sum steps fill, in connection order, a run of up to
// most_sources_a_step connections a step, once the run's sources have run.
// Vectors come from a pool: one whose last reader has run is reused by later
// entries, so a large chain works in a few vectors. With keep_outlet_vectors
// every outlet keeps a vector of its own.
//
// Taking an object out of a running chain needs no lock: the main thread
// marks its entry removed and then waits for the vector in progress, if any,
// to end. Main thread, but for sys_getsr, which any thread may call.
#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <set>
#include <thread>
#include <unordered_map>

#if defined(__linux__)
#include <sched.h>
#endif

#include "host/internal.h"

namespace {

struct connection {
    object* from;
    int32_t outlet;
    object* to;
    int32_t inlet;
    uint64_t seq;  // connection order, which summing keeps
};

// The two orders connections are looked up in: by source and by target.
struct source_first {
    bool operator()(const connection& a, const connection& b) const {
        if (a.from != b.from) return std::less<object*>()(a.from, b.from);
        if (a.outlet != b.outlet) return a.outlet < b.outlet;
        if (a.to != b.to) return std::less<object*>()(a.to, b.to);
        return a.inlet < b.inlet;
    }
};
// The target index holds pointers to the connections of the source index.
struct target_first {
    using is_transparent = void;
    static const connection& of(const connection& c) { return c; }
    static const connection& of(const connection* c) { return *c; }
    template <class A, class B>
    bool operator()(const A& left, const B& right) const {
        const connection& a = of(left);
        const connection& b = of(right);
        if (a.to != b.to) return std::less<object*>()(a.to, b.to);
        if (a.inlet != b.inlet) return a.inlet < b.inlet;
        if (a.from != b.from) return std::less<object*>()(a.from, b.from);
        return a.outlet < b.outlet;
    }
};

struct connection_set {
    std::set<connection, source_first> by_source;
    std::set<const connection*, target_first> by_target;
    uint64_t next_seq = 0;

    void clear() {
        by_source.clear();
        by_target.clear();
    }
};

constexpr int32_t largest_vector_size = 1 << 16;
constexpr int64_t most_signal_inlets = 1024;

struct dsp_state {
    std::atomic<double> samplerate{44100.0};
    int32_t vector_size = 64;
    connection_set connections;
    std::unique_ptr<dsp_chain> chain;
    bool dsp_on = false;
    bool keep_outlet_vectors = true;
    int32_t threads = 1;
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
    for (const connection& c : dsp().connections.by_source) {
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
    order->reserve(nodes.size());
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

// Vector lifetimes. The plan counts time in half steps of the chain: at 2i
// entry i runs, at 2i + 1 the sum steps after it run. A vector is born when
// its writer runs and dies when its last reader has read it; two vectors may
// share a slot of the pool only when one dies before the other is born.
//
// For example, entries a, b, c, d with a -> c and b -> c (summed into one
// inlet of c) and c -> d, outlet vectors reused: a's outlet lives [0, 3]
// (born when a runs at 0, read by the sum step after b at 3), b's [2, 3],
// the sum [3, 4] (written at 3, read when c runs at 4) and c's [4, 6]. a and
// b overlap, so they take slots 0 and 1; the sum is born at 3, while both
// still live, and takes slot 2; c, born at 4 when a and b are dead, reuses
// one of their slots. d's outlet, which nobody reads, keeps a slot of its own.
//
// When the chain runs on several threads, time counts in half steps of its
// dependency levels instead: at 2L + 1 the entries of level L run, at 2L the
// sums into their inlets, split by sample range over the threads. A vector
// then lives from its writer's level to its last reader's, so entries that
// run at the same moment never share one.
struct timeline {
    std::vector<int32_t> level;  // per entry; empty: one thread, in chain order

    int32_t runs(uint32_t entry) const {
        return level.empty() ? static_cast<int32_t>(2 * entry) : 2 * level[entry] + 1;
    }
    // When the sum step whose last source is `after` runs, into an inlet of reader.
    int32_t sums(uint32_t after, uint32_t reader) const {
        return level.empty() ? static_cast<int32_t>(2 * after + 1) : 2 * level[reader];
    }
};

struct planned_vector {
    int32_t birth;
    int32_t death;  // kept_forever: never reused
    uint32_t slot;
};
constexpr int32_t kept_forever = std::numeric_limits<int32_t>::max();

// Gives each vector a pool slot; the number of slots.
size_t assign_slots(std::vector<planned_vector>* vectors) {
    std::vector<uint32_t> by_birth(vectors->size());
    for (size_t v = 0; v < by_birth.size(); ++v) by_birth[v] = static_cast<uint32_t>(v);
    std::stable_sort(by_birth.begin(), by_birth.end(), [&](uint32_t a, uint32_t b) {
        return (*vectors)[a].birth < (*vectors)[b].birth;
    });
    using alive = std::pair<int32_t, uint32_t>;  // death, slot
    std::priority_queue<alive, std::vector<alive>, std::greater<>> busy;
    std::vector<uint32_t> free_slots;
    uint32_t slots = 0;
    for (uint32_t v : by_birth) {
        planned_vector& pv = (*vectors)[v];
        while (!busy.empty() && busy.top().first < pv.birth) {
            free_slots.push_back(busy.top().second);
            busy.pop();
        }
        if (free_slots.empty()) {
            pv.slot = slots++;
        } else {
            pv.slot = free_slots.back();
            free_slots.pop_back();
        }
        if (pv.death != kept_forever) busy.push({pv.death, pv.slot});
    }
    return slots;
}

// The entry of x in chain, or null.
const chain_entry* entry_in(const dsp_chain& chain, const object* x) {
    const chain_entry* e = x->o_data->entry;
    const chain_entry* first = chain.entries.get();
    // Otherwise it points into the running chain, or is null.
    std::less<const chain_entry*> before;
    return !before(e, first) && before(e, first + chain.entry_count) ? e : nullptr;
}

// A connection as the plan sees it: the inlet and the outlet as indices
// into the chain's ins and outs, and the source entry.
struct feed {
    uint32_t inlet;
    uint32_t outlet;
    uint32_t source;
    uint64_t seq;
};

// A sum step before its vectors have addresses.
struct planned_step {
    uint32_t after;  // entry
    uint32_t reader;  // the entry whose inlet it fills
    uint32_t from[most_sources_a_step];  // vectors
    int32_t sources;
    uint32_t to;
    bool first;
};

// What one build works out before the chain's vectors have addresses.
struct chain_plan {
    std::vector<feed> feeds;              // grouped by inlet, in connection order
    std::vector<planned_vector> vectors;  // the outlets' (as in outs), then the sums'
    std::vector<int32_t> inlet_vector;    // per inlet: its vector, -1 for the zero vector
    std::vector<planned_step> steps;
    timeline time;
};

// Entries in signal order, each with its ranges of inlets and outlets.
void lay_out_entries(dsp_chain* chain, const std::vector<object*>& order, size_t* in_total,
                     size_t* out_total) {
    chain->entry_count = order.size();
    chain->entries = std::make_unique<chain_entry[]>(order.size());
    *in_total = 0;
    *out_total = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        chain_entry& e = chain->entries[i];
        object_data* data = order[i]->o_data;
        e.x = order[i];
        e.first_in = static_cast<uint32_t>(*in_total);
        e.first_out = static_cast<uint32_t>(*out_total);
        e.in_count = data->signal_inlets;
        e.out_count = data->signal_outlets;
        *in_total += static_cast<size_t>(e.in_count);
        *out_total += static_cast<size_t>(e.out_count);
        data->entry = &e;
    }
}

// The connections between entries of the chain, grouped by inlet in
// connection order.
std::vector<feed> collect_feeds(const dsp_chain& chain, const connection_set& connections) {
    std::vector<feed> feeds;
    feeds.reserve(connections.by_source.size());
    for (const connection& c : connections.by_source) {
        const chain_entry* source = entry_in(chain, c.from);
        const chain_entry* target = entry_in(chain, c.to);
        if (!source || !target) continue;
        auto outlet = c.from->o_data->outlet_signal_index[static_cast<size_t>(c.outlet)];
        // z_dsp_setup may have changed the inlets since the connection was made.
        if (c.inlet >= target->in_count || outlet >= source->out_count) continue;
        feeds.push_back({target->first_in + static_cast<uint32_t>(c.inlet),
                         source->first_out + static_cast<uint32_t>(outlet),
                         static_cast<uint32_t>(source - chain.entries.get()), c.seq});
    }
    std::sort(feeds.begin(), feeds.end(), [](const feed& a, const feed& b) {
        return a.inlet != b.inlet ? a.inlet < b.inlet : a.seq < b.seq;
    });
    return feeds;
}

// The sum steps of an inlet read by entry reader, fed by feeds [f, end):
// runs of connections, each added by one step once its last source has run,
// so the run's vectors live until then. Returns the sum's vector.
uint32_t plan_sum(chain_plan* plan, size_t f, size_t end, uint32_t reader) {
    const auto sum = static_cast<uint32_t>(plan->vectors.size());
    uint32_t after = 0;
    for (size_t k = f; k < end; k += most_sources_a_step) {
        planned_step step{};
        step.to = sum;
        step.first = k == f;
        const size_t run_end = std::min(end, k + most_sources_a_step);
        for (size_t m = k; m < run_end; ++m) {
            after = std::max(after, plan->feeds[m].source);
            step.from[step.sources++] = plan->feeds[m].outlet;
        }
        step.after = after;
        step.reader = reader;
        const int32_t done = plan->time.sums(after, reader);
        for (size_t m = k; m < run_end; ++m) {
            planned_vector& source = plan->vectors[plan->feeds[m].outlet];
            source.death = std::max(source.death, done);
        }
        if (step.first) plan->vectors.push_back({done, plan->time.runs(reader), 0});
        plan->steps.push_back(step);
    }
    return sum;
}

// What each inlet reads: the zero vector, the one outlet feeding it, or a
// sum; and when each outlet's vector is last read.
void plan_inlets(dsp_chain* chain, chain_plan* plan, size_t in_total) {
    const std::vector<feed>& feeds = plan->feeds;
    plan->inlet_vector.assign(in_total, -1);
    plan->steps.reserve(feeds.size());
    chain->in_connected.assign(in_total, 0);
    size_t e = 0;
    for (size_t f = 0; f < feeds.size();) {
        const size_t inlet = feeds[f].inlet;
        size_t end = f;
        while (end < feeds.size() && feeds[end].inlet == inlet) ++end;
        while (chain->entries[e].first_in + static_cast<size_t>(chain->entries[e].in_count) <= inlet) ++e;
        const auto reader = static_cast<uint32_t>(e);
        chain->in_connected[inlet] = 1;
        if (end - f == 1) {
            planned_vector& source = plan->vectors[feeds[f].outlet];
            plan->inlet_vector[inlet] = static_cast<int32_t>(feeds[f].outlet);
            source.death = std::max(source.death, plan->time.runs(reader));
        } else {
            plan->inlet_vector[inlet] = static_cast<int32_t>(plan_sum(plan, f, end, reader));
        }
        f = end;
    }
}

// Each outlet's vector is born when its entry runs.
void plan_outlet_births(const dsp_chain& chain, bool keep_outlet_vectors, chain_plan* plan) {
    for (size_t i = 0; i < chain.entry_count; ++i) {
        const chain_entry& entry = chain.entries[i];
        for (int32_t k = 0; k < entry.out_count; ++k) {
            planned_vector& v = plan->vectors[entry.first_out + static_cast<size_t>(k)];
            v.birth = plan->time.runs(static_cast<uint32_t>(i));
            // An outlet nobody reads keeps its vector for host_outlet_vector.
            if (v.death < 0 || keep_outlet_vectors) v.death = kept_forever;
        }
    }
}

// The pool: the zero vector, then one vector per slot; every outlet and inlet
// pointed at its vector.
double* vector_at(dsp_chain* chain, const planned_vector& v) {
    const auto n = static_cast<size_t>(chain->vector_size);
    return chain->storage.data() + (v.slot + size_t{1}) * n;
}

void place_vectors(dsp_chain* chain, const chain_plan& plan, size_t slots) {
    const auto n = static_cast<size_t>(chain->vector_size);
    chain->storage.assign((slots + 1) * n, 0.0);
    double* const zeros = chain->storage.data();
    const size_t out_total = chain->outs.size();
    chain->out_kept.resize(out_total);
    for (size_t o = 0; o < out_total; ++o) {
        chain->outs[o] = vector_at(chain, plan.vectors[o]);
        chain->out_kept[o] = plan.vectors[o].death == kept_forever;
    }
    chain->ins.resize(plan.inlet_vector.size());
    for (size_t k = 0; k < plan.inlet_vector.size(); ++k) {
        const int32_t v = plan.inlet_vector[k];
        chain->ins[k] = v < 0 ? zeros : vector_at(chain, plan.vectors[static_cast<size_t>(v)]);
    }
}

// The sum steps, grouped by the entry they follow, or with levels by the
// level of the entry they fill, in connection order within each inlet.
void place_steps(dsp_chain* chain, chain_plan* plan) {
    std::vector<planned_step>& steps = plan->steps;
    const std::vector<int32_t>& level = plan->time.level;
    if (level.empty()) {
        std::stable_sort(steps.begin(), steps.end(), [](const planned_step& a, const planned_step& b) {
            return a.after < b.after;
        });
    } else {
        std::stable_sort(steps.begin(), steps.end(), [&](const planned_step& a, const planned_step& b) {
            return level[a.reader] < level[b.reader];
        });
    }
    chain->steps.reserve(steps.size());
    for (const planned_step& step : steps) {
        chain_entry& after = chain->entries[step.after];
        if (level.empty() && after.step_count == 0) {
            after.first_step = static_cast<uint32_t>(chain->steps.size());
        }
        if (level.empty()) ++after.step_count;
        sum_step placed{};
        for (int32_t k = 0; k < step.sources; ++k) {
            placed.from[k] = vector_at(chain, plan->vectors[step.from[k]]);
        }
        placed.to = vector_at(chain, plan->vectors[step.to]);
        placed.sources = step.sources;
        placed.first = step.first;
        chain->steps.push_back(placed);
    }
}

// Sharing a phase with the workers pays when it holds this much work.
constexpr uint32_t entries_worth_sharing = 16;
constexpr uint32_t sources_worth_sharing = 32;
// A sum task's samples: whole cache lines of doubles, so that no two threads
// write one line.
constexpr int32_t sum_task_samples = 8;
// Entry tasks per thread in a shared phase, so that uneven entries even out.
constexpr uint32_t tasks_per_thread = 4;

// Dependency levels: one above the highest of an entry's sources, 0 without
// any. An in-order entry is also at least at the level of the in-order entry
// before it, so that those run in chain order.
std::vector<int32_t> entry_levels(const dsp_chain& chain, const std::vector<feed>& feeds) {
    std::vector<int32_t> level(chain.entry_count, 0);
    int32_t last_in_order = 0;
    size_t f = 0;
    for (size_t e = 0; e < chain.entry_count; ++e) {
        const chain_entry& entry = chain.entries[e];
        const size_t inlets_end = entry.first_in + static_cast<size_t>(entry.in_count);
        for (; f < feeds.size() && feeds[f].inlet < inlets_end; ++f) {
            level[e] = std::max(level[e], level[feeds[f].source] + 1);
        }
        if (data_of(entry.x)->cls->in_order) {
            level[e] = std::max(level[e], last_in_order);
            last_in_order = level[e];
        }
    }
    return level;
}

// The work of one level: its sums, its entries, its in-order entries.
struct level_work {
    std::vector<uint32_t> entries;
    std::vector<uint32_t> in_order;
    uint32_t sum_steps = 0;
    uint32_t sum_sources = 0;
};

std::vector<level_work> work_by_level(const dsp_chain& chain, const chain_plan& plan) {
    const std::vector<int32_t>& level = plan.time.level;
    const int32_t top = level.empty() ? -1 : *std::max_element(level.begin(), level.end());
    std::vector<level_work> work(static_cast<size_t>(top + 1));
    for (size_t e = 0; e < chain.entry_count; ++e) {
        level_work& w = work[static_cast<size_t>(level[e])];
        (data_of(chain.entries[e].x)->cls->in_order ? w.in_order : w.entries)
            .push_back(static_cast<uint32_t>(e));
    }
    for (const planned_step& step : plan.steps) {
        level_work& w = work[static_cast<size_t>(level[step.reader])];
        ++w.sum_steps;
        w.sum_sources += static_cast<uint32_t>(step.sources);
    }
    return work;
}

// Whether some phase of the levels is worth sharing.
bool worth_sharing(const std::vector<level_work>& work, int32_t vector_size) {
    for (const level_work& w : work) {
        if (w.entries.size() >= entries_worth_sharing) return true;
        if (w.sum_sources >= sources_worth_sharing && vector_size > sum_task_samples) return true;
    }
    return false;
}

// The phases of each vector, level by level, and the entries they take.
void place_phases(dsp_chain* chain, const std::vector<level_work>& work, int32_t threads) {
    const int32_t n = chain->vector_size;
    const int32_t per_thread = (n + threads - 1) / threads;
    const int32_t samples =
        (per_thread + sum_task_samples - 1) / sum_task_samples * sum_task_samples;
    const auto sum_tasks = static_cast<uint32_t>((n + samples - 1) / samples);
    uint32_t first_step = 0;
    auto add = [&](phase_kind kind, uint32_t first, uint32_t count, bool shared, uint32_t tasks) {
        if (count > 0) chain->phases.push_back({kind, shared, first, count, tasks, shared ? samples : n});
    };
    for (const level_work& w : work) {
        const bool share_sums = w.sum_sources >= sources_worth_sharing && sum_tasks > 1;
        add(phase_kind::sums, first_step, w.sum_steps, share_sums, share_sums ? sum_tasks : 1);
        first_step += w.sum_steps;
        const auto count = static_cast<uint32_t>(w.entries.size());
        const bool share = count >= entries_worth_sharing;
        add(phase_kind::entries, static_cast<uint32_t>(chain->by_level.size()), count, share,
            share ? std::min(count, static_cast<uint32_t>(threads) * tasks_per_thread) : 1);
        chain->by_level.insert(chain->by_level.end(), w.entries.begin(), w.entries.end());
        add(phase_kind::in_order, static_cast<uint32_t>(chain->by_level.size()),
            static_cast<uint32_t>(w.in_order.size()), false, 1);
        chain->by_level.insert(chain->by_level.end(), w.in_order.begin(), w.in_order.end());
    }
}

std::unique_ptr<dsp_chain> build_chain(const std::vector<object*>& order) {
    dsp_state& s = dsp();
    auto chain = std::make_unique<dsp_chain>();
    chain->samplerate = s.samplerate.load();
    chain->vector_size = s.vector_size;
    size_t in_total = 0;
    size_t out_total = 0;
    lay_out_entries(chain.get(), order, &in_total, &out_total);
    chain_plan plan;
    plan.feeds = collect_feeds(*chain, s.connections);
    std::vector<level_work> work;
    if (s.threads > 1) {
        plan.time.level = entry_levels(*chain, plan.feeds);
        // A first pass for the sums each level holds.
        plan.vectors.assign(out_total, {0, -1, 0});
        plan_inlets(chain.get(), &plan, in_total);
        work = work_by_level(*chain, plan);
        if (!worth_sharing(work, chain->vector_size)) plan.time.level.clear();
        plan.steps.clear();
    }
    plan.vectors.assign(out_total, {0, -1, 0});
    plan_inlets(chain.get(), &plan, in_total);
    plan_outlet_births(*chain, s.keep_outlet_vectors, &plan);
    const size_t slots = assign_slots(&plan.vectors);
    chain->outs.resize(out_total);
    place_vectors(chain.get(), plan, slots);
    place_steps(chain.get(), &plan);
    if (!plan.time.level.empty()) place_phases(chain.get(), work, s.threads);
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
    chain->routines.push_back({routine, x, flags, user_data});
    ++chain->building->routine_count;
}

float sys_getsr() { return static_cast<float>(dsp().samplerate.load()); }

// Host-internal ---------------------------------------------------------------------

void audio_init(double samplerate, int32_t vector_size, bool keep_outlet_vectors) {
    dsp().keep_outlet_vectors = keep_outlet_vectors;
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
    connection_set& set = dsp().connections;
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    // Each index is searched from the lowest key of its own order.
    const connection out_of{x, lowest, nullptr, lowest, 0};
    for (auto it = set.by_source.lower_bound(out_of); it != set.by_source.end() && it->from == x;) {
        set.by_target.erase(&*it);
        it = set.by_source.erase(it);
    }
    const connection into{nullptr, lowest, x, lowest, 0};
    for (auto it = set.by_target.lower_bound(into); it != set.by_target.end() && (*it)->to == x;) {
        const connection c = **it;
        it = set.by_target.erase(it);
        set.by_source.erase(c);
    }
}

void audio_shutdown() {
    dsp_state& s = dsp();
    audio_thread_exit();
    device_shutdown();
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
    if (outlet < 0 || outlet >= static_cast<int32_t>(source->outlet_signal_index.size()) ||
        source->outlet_signal_index[static_cast<size_t>(outlet)] < 0) {
        set_error(error, class_text(from) + " has no signal outlet " + std::to_string(outlet));
        return false;
    }
    if (inlet < 0 || inlet >= to->o_data->signal_inlets) {
        set_error(error, class_text(to) + " has no signal inlet " + std::to_string(inlet));
        return false;
    }
    connection_set& set = dsp().connections;
    const connection c{from, outlet, to, inlet, set.next_seq};
    if (set.by_source.count(c) != 0) {
        set_error(error, "that connection exists already");
        return false;
    }
    ++set.next_seq;
    set.by_target.insert(&*set.by_source.insert(c).first);
    return true;
}

bool host_disconnect(object* from, int32_t outlet, object* to, int32_t inlet,
                     std::string* error) {
    connection_set& set = dsp().connections;
    auto it = set.by_source.find(connection{from, outlet, to, inlet, 0});
    if (it == set.by_source.end()) {
        set_error(error, "no such connection");
        return false;
    }
    set.by_target.erase(&*it);
    set.by_source.erase(it);
    return true;
}

void host_set_samplerate(double rate) { dsp().samplerate.store(rate); }

double host_samplerate() { return dsp().samplerate.load(); }

void host_set_vector_size(int32_t size) {
    if (size >= 1 && size <= largest_vector_size) dsp().vector_size = size;
}

int32_t host_vector_size() { return dsp().vector_size; }

void host_set_keep_outlet_vectors(bool keep) { dsp().keep_outlet_vectors = keep; }

void host_set_threads(int32_t threads) { dsp().threads = std::clamp(threads, 1, host_most_threads); }

int32_t host_threads() { return dsp().threads; }

int32_t host_available_processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

bool host_dsp_on(std::string* error) {
    dsp_state& s = dsp();
    std::vector<object*> order;
    if (!signal_order(&order, error)) return false;  // the running chain stays as it was
    stop_free_running();
    std::unique_ptr<dsp_chain> chain = build_chain(order);
    set_running_chain(chain.get());
    s.chain = std::move(chain);  // the old chain goes; the audio thread is idle
    dsp_chain* built = s.chain.get();
    built->routines.reserve(built->entry_count);  // most objects add one routine
    std::vector<int16_t> connected;
    for (size_t i = 0; i < built->entry_count; ++i) {
        chain_entry& entry = built->entries[i];
        entry.first_routine = static_cast<uint32_t>(built->routines.size());
        object* x = entry.x;
        if (!is_host_object(x) || entry.removed.load()) continue;
        method handler = host_only_handler(x, "dsp64");
        if (!handler) continue;
        connected.assign(static_cast<size_t>(entry.in_count) + 1, 0);
        for (int32_t k = 0; k < entry.in_count; ++k) {
            connected[static_cast<size_t>(k)] = built->in_connected[entry.first_in + static_cast<size_t>(k)];
        }
        built->building = &entry;
        reinterpret_cast<void (*)(void*, dsp_chain*, int16_t*, double, int32_t, int64_t)>(handler)(
            x, built, connected.data(), built->samplerate, built->vector_size, 0);
        built->building = nullptr;
    }
    s.dsp_on = true;
    send_dspstate(1);
    device_chain_built(built);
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
    if (!is_host_object(x) || !x->o_data->entry || x->o_data->entry->routine_count == 0) {
        return nullptr;
    }
    return dsp().chain->routines[x->o_data->entry->first_routine].routine;
}

const double* host_outlet_vector(object* x, int32_t outlet) {
    if (!is_host_object(x)) return nullptr;
    object_data* data = x->o_data;
    if (!data->entry || outlet < 0 ||
        outlet >= static_cast<int32_t>(data->outlet_signal_index.size()) ||
        data->outlet_signal_index[static_cast<size_t>(outlet)] < 0) {
        return nullptr;
    }
    // An outlet made after the chain was built has no vector in it.
    const int32_t index = data->outlet_signal_index[static_cast<size_t>(outlet)];
    if (index >= data->entry->out_count) return nullptr;
    const size_t o = data->entry->first_out + static_cast<size_t>(index);
    const dsp_chain& chain = *dsp().chain;
    return chain.out_kept[o] ? chain.outs[o] : nullptr;
}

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

// Where a task runs an entry, with several threads: its level, whether it is
// in order, and its task in that phase, packed so that phases and tasks
// compare in the order a vector runs them.
using task_key = uint64_t;
constexpr task_key no_task = std::numeric_limits<task_key>::max();

task_key key_of(int32_t level, bool in_order, uint32_t task) {
    return (static_cast<task_key>(level) << 33) | (task_key{in_order} << 32) | task;
}
task_key phase_of(task_key key) { return key >> 32; }

// A sum step before its vectors have addresses.
struct planned_step {
    uint32_t after;  // entry
    uint32_t reader;  // the entry whose inlet it fills
    uint32_t from[most_sources_a_step];  // vectors
    int32_t sources;
    uint32_t to;
    bool first;
    int32_t segment = -1;  // in chain_plan::segments; -1: a sum by sample range
};

// A segment of an ordered sum: the task whose sources it adds, and the
// segment before it in connection order (-1: the inlet's first).
struct planned_segment {
    task_key key;
    int32_t before;
};

// What one build works out before the chain's vectors have addresses.
struct chain_plan {
    std::vector<feed> feeds;              // grouped by inlet, in connection order
    std::vector<planned_vector> vectors;  // the outlets' (as in outs), then the sums'
    std::vector<int32_t> inlet_vector;    // per inlet: its vector, -1 for the zero vector
    std::vector<planned_step> steps;
    std::vector<planned_segment> segments;
    std::vector<task_key> entry_task;     // per entry, with several threads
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

// The steps of the connections feeds [f, end) into sum, in runs of up to
// most_sources_a_step, each once its run's sources have run (at `done`, or
// when they are summed by sample range, before reader runs); so the run's
// vectors live until then.
// A step follows the last source of its run and of the runs before it, so
// that on one thread the steps of an inlet run in connection order.
void plan_steps(chain_plan* plan, size_t f, size_t end, uint32_t sum, uint32_t reader, bool first,
                int32_t segment) {
    uint32_t after = 0;
    for (size_t k = f; k < end; k += most_sources_a_step) {
        planned_step step{};
        step.to = sum;
        step.first = first && k == f;
        const size_t run_end = std::min(end, k + most_sources_a_step);
        for (size_t m = k; m < run_end; ++m) {
            after = std::max(after, plan->feeds[m].source);
            step.from[step.sources++] = plan->feeds[m].outlet;
        }
        step.after = after;
        step.reader = reader;
        step.segment = segment;
        const int32_t done = segment < 0 ? plan->time.sums(step.after, reader)
                                         : plan->time.runs(step.after);
        for (size_t m = k; m < run_end; ++m) {
            planned_vector& source = plan->vectors[plan->feeds[m].outlet];
            source.death = std::max(source.death, done);
        }
        if (step.first) plan->vectors.push_back({done, plan->time.runs(reader), 0});
        plan->steps.push_back(step);
    }
}

// Whether the sources of feeds [f, end), in connection order, run in tasks
// that come one after another in a vector: then each task adds its run of
// them (a segment) after the task before it has added its own.
bool in_task_order(const chain_plan& plan, size_t f, size_t end) {
    if (plan.entry_task.empty()) return false;
    for (size_t m = f + 1; m < end; ++m) {
        if (plan.entry_task[plan.feeds[m].source] < plan.entry_task[plan.feeds[m - 1].source]) {
            return false;
        }
    }
    return true;
}

// The sum steps of an inlet read by entry reader, fed by feeds [f, end):
// segments of tasks in order, or otherwise steps by sample range before
// reader's level (or, on one thread, after their last source). Returns the
// sum's vector.
uint32_t plan_sum(chain_plan* plan, size_t f, size_t end, uint32_t reader) {
    const auto sum = static_cast<uint32_t>(plan->vectors.size());
    if (!in_task_order(*plan, f, end)) {
        plan_steps(plan, f, end, sum, reader, true, -1);
        return sum;
    }
    int32_t before = -1;
    for (size_t k = f; k < end;) {
        const task_key key = plan->entry_task[plan->feeds[k].source];
        size_t run_end = k;
        while (run_end < end && plan->entry_task[plan->feeds[run_end].source] == key) ++run_end;
        const auto segment = static_cast<int32_t>(plan->segments.size());
        plan->segments.push_back({key, before});
        plan_steps(plan, k, run_end, sum, reader, k == f, segment);
        before = segment;
        k = run_end;
    }
    return sum;
}

// Calls visit(f, end, reader) for each connected inlet: feeds [f, end) are
// its connections, reader the entry it belongs to.
template <class visitor>
void for_each_fed_inlet(const dsp_chain& chain, const std::vector<feed>& feeds, visitor&& visit) {
    size_t e = 0;
    for (size_t f = 0; f < feeds.size();) {
        const size_t inlet = feeds[f].inlet;
        size_t end = f;
        while (end < feeds.size() && feeds[end].inlet == inlet) ++end;
        while (chain.entries[e].first_in + static_cast<size_t>(chain.entries[e].in_count) <= inlet) ++e;
        visit(f, end, static_cast<uint32_t>(e));
        f = end;
    }
}

// What each inlet reads: the zero vector, the one outlet feeding it, or a
// sum; and when each outlet's vector is last read.
void plan_inlets(dsp_chain* chain, chain_plan* plan, size_t in_total) {
    plan->inlet_vector.assign(in_total, -1);
    plan->steps.reserve(plan->feeds.size());
    chain->in_connected.assign(in_total, 0);
    for_each_fed_inlet(*chain, plan->feeds, [&](size_t f, size_t end, uint32_t reader) {
        const feed& first = plan->feeds[f];
        chain->in_connected[first.inlet] = 1;
        if (end - f == 1) {
            planned_vector& source = plan->vectors[first.outlet];
            plan->inlet_vector[first.inlet] = static_cast<int32_t>(first.outlet);
            source.death = std::max(source.death, plan->time.runs(reader));
        } else {
            plan->inlet_vector[first.inlet] = static_cast<int32_t>(plan_sum(plan, f, end, reader));
        }
    });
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

// The pool: the zero vector, then one vector per slot, each starting on a
// cache line of its own, so that threads writing different vectors never
// write one line; every outlet and inlet pointed at its vector.
constexpr size_t line_doubles = 64 / sizeof(double);

size_t vector_stride(const dsp_chain& chain) {
    return (static_cast<size_t>(chain.vector_size) + line_doubles - 1) / line_doubles * line_doubles;
}

double* pool_start(dsp_chain* chain) {
    const auto address = reinterpret_cast<uintptr_t>(chain->storage.data());
    return chain->storage.data() + (line_doubles - address / sizeof(double) % line_doubles) % line_doubles;
}

double* vector_at(dsp_chain* chain, const planned_vector& v) {
    return pool_start(chain) + (v.slot + size_t{1}) * vector_stride(*chain);
}

void place_vectors(dsp_chain* chain, const chain_plan& plan, size_t slots) {
    chain->storage.assign((slots + 1) * vector_stride(*chain) + line_doubles, 0.0);
    double* const zeros = pool_start(chain);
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

sum_step placed_step(dsp_chain* chain, const chain_plan& plan, const planned_step& step) {
    sum_step placed{};
    for (int32_t k = 0; k < step.sources; ++k) {
        placed.from[k] = vector_at(chain, plan.vectors[step.from[k]]);
    }
    placed.to = vector_at(chain, plan.vectors[step.to]);
    placed.sources = step.sources;
    placed.first = step.first;
    return placed;
}

// One thread: the sum steps grouped by the entry they follow, in connection
// order within each inlet.
void place_steps_in_chain_order(dsp_chain* chain, chain_plan* plan) {
    std::vector<planned_step>& steps = plan->steps;
    std::stable_sort(steps.begin(), steps.end(), [](const planned_step& a, const planned_step& b) {
        return a.after < b.after;
    });
    chain->steps.reserve(steps.size());
    for (const planned_step& step : steps) {
        chain_entry& after = chain->entries[step.after];
        if (after.step_count == 0) after.first_step = static_cast<uint32_t>(chain->steps.size());
        ++after.step_count;
        chain->steps.push_back(placed_step(chain, *plan, step));
    }
}

// Levels: the steps by sample range, grouped by the level of the entry they
// fill; then the segments' steps, by task. Each segment waits for the one
// before it when that one is in a lower task of the same phase.
std::vector<task_key> place_steps_by_level(dsp_chain* chain, chain_plan* plan) {
    std::vector<planned_step>& steps = plan->steps;
    const std::vector<int32_t>& level = plan->time.level;
    const std::vector<planned_segment>& segments = plan->segments;
    auto order = [&](const planned_step& step) {
        return step.segment < 0 ? std::make_pair(task_key{0}, static_cast<task_key>(level[step.reader]))
                                : std::make_pair(task_key{1}, segments[static_cast<size_t>(step.segment)].key);
    };
    std::stable_sort(steps.begin(), steps.end(), [&](const planned_step& a, const planned_step& b) {
        return order(a) < order(b);
    });
    std::vector<int32_t> placed_as(segments.size(), -1);
    chain->steps.reserve(steps.size());
    for (const planned_step& step : steps) {
        if (step.segment >= 0) {
            int32_t& index = placed_as[static_cast<size_t>(step.segment)];
            if (index < 0) {
                index = static_cast<int32_t>(chain->segments.size());
                chain->segments.push_back({static_cast<uint32_t>(chain->steps.size()), 0, -1, false});
            }
            ++chain->segments[static_cast<size_t>(index)].step_count;
        }
        chain->steps.push_back(placed_step(chain, *plan, step));
    }
    std::vector<task_key> keys(segments.size());
    for (size_t k = 0; k < segments.size(); ++k) {
        keys[static_cast<size_t>(placed_as[k])] = segments[k].key;
        const int32_t before = segments[k].before;
        if (before < 0 || phase_of(segments[static_cast<size_t>(before)].key) != phase_of(segments[k].key)) {
            continue;
        }
        const int32_t awaited = placed_as[static_cast<size_t>(before)];
        chain->segments[static_cast<size_t>(placed_as[k])].after = awaited;
        chain->segments[static_cast<size_t>(awaited)].awaited = true;
    }
    return keys;
}

// Sharing a phase with the workers pays when it holds this much work.
constexpr uint32_t entries_worth_sharing = 16;
constexpr uint32_t sources_worth_sharing = 32;
// A sum task's samples: whole cache lines of doubles, so that no two threads
// write one line.
constexpr int32_t sum_task_samples = 8;
// Entry tasks per thread in a shared phase, so that uneven entries even out.
constexpr uint32_t tasks_per_thread = 4;

// Chunks of samples a segment adds at a time: whole cache lines, about
// this many to a vector, so that the thread after it starts early.
constexpr int32_t segment_chunks = 2;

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

// The work of one level: its entries, its in-order entries, the sums by
// sample range into its inlets.
struct level_work {
    std::vector<uint32_t> entries;
    std::vector<uint32_t> in_order;
    uint32_t sum_steps = 0;
    uint32_t sum_sources = 0;
};

std::vector<level_work> entries_by_level(const dsp_chain& chain, const std::vector<int32_t>& level) {
    const int32_t top = level.empty() ? -1 : *std::max_element(level.begin(), level.end());
    std::vector<level_work> work(static_cast<size_t>(top + 1));
    for (size_t e = 0; e < chain.entry_count; ++e) {
        level_work& w = work[static_cast<size_t>(level[e])];
        (data_of(chain.entries[e].x)->cls->in_order ? w.in_order : w.entries)
            .push_back(static_cast<uint32_t>(e));
    }
    return work;
}

void count_sums_by_range(const chain_plan& plan, std::vector<level_work>* work) {
    for (const planned_step& step : plan.steps) {
        if (step.segment >= 0) continue;
        level_work& w = (*work)[static_cast<size_t>(plan.time.level[step.reader])];
        ++w.sum_steps;
        w.sum_sources += static_cast<uint32_t>(step.sources);
    }
}

// Whether some level is worth sharing: enough entries, or enough
// connections summed into its inlets.
bool worth_sharing(const dsp_chain& chain, const chain_plan& plan, const std::vector<level_work>& work) {
    std::vector<uint32_t> summed(work.size(), 0);
    for_each_fed_inlet(chain, plan.feeds, [&](size_t f, size_t end, uint32_t reader) {
        if (end - f > 1) summed[static_cast<size_t>(plan.time.level[reader])] += static_cast<uint32_t>(end - f);
    });
    for (size_t l = 0; l < work.size(); ++l) {
        if (work[l].entries.size() >= entries_worth_sharing) return true;
        if (summed[l] >= sources_worth_sharing && chain.vector_size > sum_task_samples) return true;
    }
    return false;
}

uint32_t entry_tasks(size_t count, int32_t threads) {
    const auto n = static_cast<uint32_t>(count);
    return n >= entries_worth_sharing ? std::min(n, static_cast<uint32_t>(threads) * tasks_per_thread) : 1;
}

// Each entry's task, as place_phases and run_task split the levels.
std::vector<task_key> entry_task_keys(const dsp_chain& chain, const std::vector<level_work>& work,
                                      int32_t threads) {
    std::vector<task_key> key(chain.entry_count, no_task);
    for (size_t l = 0; l < work.size(); ++l) {
        const auto level = static_cast<int32_t>(l);
        const std::vector<uint32_t>& entries = work[l].entries;
        const uint64_t count = entries.size();
        const uint32_t tasks = entry_tasks(entries.size(), threads);
        for (uint32_t t = 0; t < tasks; ++t) {
            for (uint64_t k = t * count / tasks; k < (t + 1) * count / tasks; ++k) {
                key[entries[k]] = key_of(level, false, t);
            }
        }
        for (uint32_t e : work[l].in_order) key[e] = key_of(level, true, 0);
    }
    return key;
}

// The phases of each vector, level by level, and the entries they take; and
// where each task of an entries or in-order phase begins among the segments
// (keys: each segment's task, in the order place_steps_by_level put them).
void place_phases(dsp_chain* chain, const std::vector<level_work>& work, int32_t threads,
                  const std::vector<task_key>& keys) {
    const int32_t n = chain->vector_size;
    const int32_t per_thread = (n + threads - 1) / threads;
    const int32_t samples =
        (per_thread + sum_task_samples - 1) / sum_task_samples * sum_task_samples;
    const auto sum_tasks = static_cast<uint32_t>((n + samples - 1) / samples);
    const int32_t chunk = (n + segment_chunks - 1) / segment_chunks;
    chain->chunk_samples = (chunk + sum_task_samples - 1) / sum_task_samples * sum_task_samples;
    uint32_t first_step = 0;
    size_t segment = 0;
    uint32_t most_tasks = 0;
    auto add = [&](phase_kind kind, uint32_t first, uint32_t count, bool shared, uint32_t tasks,
                   task_key phase_key) {
        if (count == 0) return;
        chain->phases.push_back({kind, shared, first, count, tasks, shared ? samples : n,
                                 static_cast<uint32_t>(chain->task_segments.size())});
        if (shared) most_tasks = std::max(most_tasks, tasks);
        if (kind == phase_kind::sums) return;
        for (uint32_t t = 0; t < tasks; ++t) {
            while (segment < keys.size() && keys[segment] < (phase_key | t)) ++segment;
            chain->task_segments.push_back(static_cast<uint32_t>(segment));
        }
    };
    for (size_t l = 0; l < work.size(); ++l) {
        const level_work& w = work[l];
        const auto level = static_cast<int32_t>(l);
        const bool share_sums = w.sum_sources >= sources_worth_sharing && sum_tasks > 1;
        add(phase_kind::sums, first_step, w.sum_steps, share_sums, share_sums ? sum_tasks : 1, 0);
        first_step += w.sum_steps;
        const auto count = static_cast<uint32_t>(w.entries.size());
        const uint32_t tasks = entry_tasks(w.entries.size(), threads);
        add(phase_kind::entries, static_cast<uint32_t>(chain->by_level.size()), count, tasks > 1, tasks,
            key_of(level, false, 0));
        chain->by_level.insert(chain->by_level.end(), w.entries.begin(), w.entries.end());
        add(phase_kind::in_order, static_cast<uint32_t>(chain->by_level.size()),
            static_cast<uint32_t>(w.in_order.size()), false, 1, key_of(level, true, 0));
        chain->by_level.insert(chain->by_level.end(), w.in_order.begin(), w.in_order.end());
    }
    chain->task_segments.push_back(static_cast<uint32_t>(segment));
    chain->claims = std::make_unique<padded_word[]>(most_tasks);
    chain->progress = std::make_unique<padded_word[]>(chain->segments.size());
    chain->task_time = std::make_unique<std::atomic<uint32_t>[]>(chain->task_segments.size());
    const size_t bounds = static_cast<size_t>(threads) + 1;
    chain->owned_from = std::make_unique<std::atomic<uint32_t>[]>(chain->phases.size() * bounds);
    for (size_t p = 0; p < chain->phases.size(); ++p) {
        for (size_t i = 0; i < bounds; ++i) {
            chain->owned_from[p * bounds + i].store(
                static_cast<uint32_t>(i * chain->phases[p].tasks / (bounds - 1)), std::memory_order_relaxed);
        }
    }
}

std::unique_ptr<dsp_chain> build_chain(const std::vector<object*>& order) {
    dsp_state& s = dsp();
    auto chain = std::make_unique<dsp_chain>();
    chain->samplerate = s.samplerate.load();
    chain->vector_size = s.vector_size;
    chain->threads = s.threads;
    size_t in_total = 0;
    size_t out_total = 0;
    lay_out_entries(chain.get(), order, &in_total, &out_total);
    chain_plan plan;
    plan.feeds = collect_feeds(*chain, s.connections);
    std::vector<level_work> work;
    if (s.threads > 1) {
        plan.time.level = entry_levels(*chain, plan.feeds);
        work = entries_by_level(*chain, plan.time.level);
        if (worth_sharing(*chain, plan, work)) {
            plan.entry_task = entry_task_keys(*chain, work, s.threads);
        } else {
            plan.time.level.clear();
        }
    }
    plan.vectors.assign(out_total, {0, -1, 0});
    plan_inlets(chain.get(), &plan, in_total);
    plan_outlet_births(*chain, s.keep_outlet_vectors, &plan);
    const size_t slots = assign_slots(&plan.vectors);
    chain->outs.resize(out_total);
    place_vectors(chain.get(), plan, slots);
    if (plan.time.level.empty()) {
        place_steps_in_chain_order(chain.get(), &plan);
        return chain;
    }
    count_sums_by_range(plan, &work);
    const std::vector<task_key> keys = place_steps_by_level(chain.get(), &plan);
    place_phases(chain.get(), work, s.threads, keys);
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

// The audio thread's time for one 64-sample vector that binds a new table:
// the request is handled on the main thread first (untimed: it builds the
// table), then the routine call that takes the prepared binding and plays the
// vector is timed alone. For windows of 512, 16384 and 2^20 points the time
// should be the same, and far below the vector's budget (133 us is a tenth
// of 64 samples at 48 kHz). "steady" is the same call on the same table with
// no binding; "binding_alone" times only the binding at the routine's entry
// (the table's points are not read there). Every table is read one point per sample (a sample played at
// its own rate), so each vector reads the same amount of it whatever its
// size. Before each timed call the caches are flushed by writing a block
// larger than them (building a large table does the same by itself), so
// every size is measured in the same, worst, state. The counter longest_us
// is the slowest single call of the run.
//   orvix_binding_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/embed.h"
#include "object/module.h"
#include "object/routines.h"
#include "records/oscillator.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/wavetable.h"

namespace {

constexpr int32_t vector_size = 64;

constexpr double samplerate = 44100.0;

// An instance in the chain, bound to nothing but the cosine table.
oscillator* chain_instance() {
    static oscillator* x = [] {
        object* o = host_new_object("orvix~", {});
        host_dsp_on();
        return reinterpret_cast<oscillator*>(o);
    }();
    return x;
}

void set_frequency(oscillator* x, double f) {
    atom a{};
    atom_setfloat(&a, f);
    host_attr_set(&x->header.z_ob, "frequency", {a});
}

// Writes more than the last-level cache holds.
void evict_caches() {
    static std::vector<char> scratch(size_t{96} << 20);
    static char value = 0;
    std::fill(scratch.begin(), scratch.end(), ++value);
    benchmark::DoNotOptimize(scratch.data());
    benchmark::ClobberMemory();
}

void set_window(oscillator* x, const char* name, int64_t offset, int64_t size) {
    atom args[3];
    atom_setsym(&args[0], gensym(name));
    atom_setlong(&args[1], offset);
    atom_setlong(&args[2], size);
    host_send(&x->header.z_ob, 0, "set", std::vector<atom>(args, args + 3));
}

enum class timed { vector, binding_alone };

// One timed vector per iteration; with bind set, after a request for a new
// window of `points` points (two windows take turns, so each binding meets a
// table built for it and gives up the other, freed at the main turn). With
// binding_alone only the binding at the routine's entry is timed.
void run_vectors(benchmark::State& state, int64_t points, bool bind,
                 timed what = timed::vector) {
    oscillator* x = chain_instance();
    const std::string name = "bench_window_" + std::to_string(points);
    host_buffer_set(name, 1, std::vector<float>(static_cast<size_t>(points) + 1, 0.25f));
    set_window(x, name.c_str(), 0, points);
    set_frequency(x, samplerate / static_cast<double>(points));
    std::vector<double> out(vector_size);
    double* outs[1] = {out.data()};
    double longest = 0.0;
    int64_t turn = 0;
    for (auto _ : state) {
        if (bind) set_window(x, name.c_str(), turn++ % 2, points);
        evict_caches();
        const auto start = std::chrono::steady_clock::now();
        if (what == timed::binding_alone) osc_bind_pending(x);
        auto end = std::chrono::steady_clock::now();
        perform_unrolled4(x, nullptr, nullptr, 0, outs, 1, vector_size, 0, nullptr);
        if (what == timed::vector) end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        const double seconds = std::chrono::duration<double>(end - start).count();
        longest = std::max(longest, seconds);
        state.SetIterationTime(seconds);
        host_idle();
    }
    if (bind && x->table->size != points) state.SkipWithError("the binding did not happen");
    state.counters["longest_us"] = longest * 1e6;
    set_window(x, "", 0, 0);
    perform_unrolled4(x, nullptr, nullptr, 0, outs, 1, vector_size, 0, nullptr);
    host_idle();
    host_buffer_free(name);
}

void bm_vector_binding(benchmark::State& state) { run_vectors(state, state.range(0), true); }
void bm_vector_steady(benchmark::State& state) { run_vectors(state, state.range(0), false); }
void bm_binding_alone(benchmark::State& state) {
    run_vectors(state, state.range(0), true, timed::binding_alone);
}

// 512, 16384 and 2^20 points, 200 timed calls each.
void per_size(benchmark::internal::Benchmark* b) {
    b->Arg(512)->Arg(16384)->Arg(1 << 20)->UseManualTime()->Iterations(200);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(bm_vector_steady)->Apply(per_size);
BENCHMARK(bm_vector_binding)->Apply(per_size);
BENCHMARK(bm_binding_alone)->Apply(per_size);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    host_options options;
    options.vector_size = vector_size;
    options.samplerate = samplerate;
    options.log_to_stderr = false;
    host_init(options);
    host_call_entry(ext_main);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host_quit();
    return 0;
}

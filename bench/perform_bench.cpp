// Per-sample cost of each audio routine at vector size 64 on the default
// table. The routines are called directly on the main thread, on one instance
// the host created and bound (its chain is built but no audio runs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dsp/perform.h"
#include "host/embed.h"
#include "object/module.h"
#include "object/oscillator.h"

namespace {

constexpr int32_t vector_size = 64;

using routine = void (*)(oscillator*, dsp_chain*, double**, int32_t, double**, int32_t, int32_t,
                         int64_t, void*);

oscillator* bench_osc = nullptr;

void run_routine(benchmark::State& state, routine r, double frequency) {
    object_attr_setfloat(bench_osc, sym_frequency, frequency);
    // A frequency signal that moves, and a phase signal that wraps.
    std::vector<double> freq(vector_size), phase(vector_size), out(vector_size);
    for (int32_t n = 0; n < vector_size; ++n) {
        freq[n] = 220.0 + 3.0 * n;
        phase[n] = 0.02 * n - 0.5;
    }
    double* ins[2] = {freq.data(), phase.data()};
    double* outs[1] = {out.data()};
    for (auto _ : state) {
        r(bench_osc, nullptr, ins, 2, outs, 1, vector_size, 0, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * vector_size);
}

void bm_scalar(benchmark::State& s) { run_routine(s, perform_scalar, 440.0); }
void bm_unrolled4(benchmark::State& s) { run_routine(s, perform_unrolled4, 440.0); }
void bm_freq_signal(benchmark::State& s) { run_routine(s, perform_freq_signal, 440.0); }
void bm_freq_phase_signals(benchmark::State& s) {
    run_routine(s, perform_freq_phase_signals, 440.0);
}
void bm_phase_signal(benchmark::State& s) { run_routine(s, perform_phase_signal, 440.0); }
void bm_phase_lookup(benchmark::State& s) { run_routine(s, perform_phase_signal, 0.0); }

BENCHMARK(bm_scalar);
BENCHMARK(bm_unrolled4);
BENCHMARK(bm_freq_signal);
BENCHMARK(bm_freq_phase_signals);
BENCHMARK(bm_phase_signal);
BENCHMARK(bm_phase_lookup);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    host_options options;
    options.vector_size = vector_size;
    host_init(options);
    host_call_entry(ext_main);
    std::string error;
    object* x = host_new_object("orvix~", {}, &error);
    if (x == nullptr || !host_dsp_on(&error)) {
        std::fprintf(stderr, "orvix_bench: %s\n", error.c_str());
        host_quit();
        return 1;
    }
    bench_osc = reinterpret_cast<oscillator*>(x);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host_quit();
    return 0;
}

// Per-sample cost of each audio routine at vector size 64 on the default
// table, against the plain kernels of bench/plain_kernels.h. The routines are
// called directly on the main thread, on one instance the host created and
// bound (its chain is built but no audio runs). Google Benchmark runs every
// case several times in random interleaving; the medians are kept.
//
// The crossfade rows: each routine on an instance in a fade that never ends
// (its length set past any run), against the same routine on an instance of
// the same table without a fade, and one with a crossfade time set but no
// fade running. The tables are two 16384-point cosines, so a lookup costs
// the same in all three.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/collecting_reporter.h"
#include "bench/fade_instances.h"
#include "bench/moving_signals.h"
#include "bench/plain_kernels.h"
#include "dsp/kernels.h"
#include "host/embed.h"
#include "object/module.h"
#include "object/routines.h"
#include "records/oscillator.h"
#include "records/symbols.h"

namespace {

// The instance's host, the signal buffers and the reporter all take this one value, so a time per
// vector turns into a time per sample. It must stay a multiple of 4, or the plain 4-lane kernels
// would leave the tail of the output unwritten.
constexpr int32_t vector_size = 64;

// Set by routine_rows once the host has bound the instance, and read when a case runs rather than
// when it is registered. After host_quit it must not be used.
oscillator* bench_osc = nullptr;
// fades.fading doubles as the flag for the whole set: where it is null, no crossfade case is
// registered and no crossfade row is written.
fade_instances fades;

// held: the frequency signal holds the frequency (as from sig~).
void run_routine_on(benchmark::State& state, oscillator* x, oscillator_routine r,
                    double frequency, bool held = false) {
    // The cases share their instances and run in random order, so each run sets its own frequency;
    // otherwise a 440 Hz case could inherit the 0 of a "frequency 0" case. It is set outside the
    // timed loop.
    object_attr_setfloat(x, sym_frequency, frequency);
    // A frequency signal that moves, and a phase signal that wraps.
    std::vector<double> freq(vector_size), phase(vector_size), out(vector_size);
    // Over 64 samples the frequency climbs from 220 to 409 and the phase from -0.5 to 0.76, so the
    // phase crosses zero within each vector.
    fill_moving_signals(&freq, &phase);
    // Every sample becomes the same number, for example 440.0 in all 64 places, in place of the
    // climbing signal.
    if (held) freq.assign(freq.size(), frequency);
    double* ins[2] = {freq.data(), phase.data()};
    double* outs[1] = {out.data()};
    for (auto _ : state) {
        // One iteration is one vector. The inputs are the same each time, and both signals are
        // passed whichever routine runs.
        r(x, nullptr, ins, 2, outs, 1, vector_size, 0, nullptr);
        // These two calls make the compiler treat the output as read, so that it cannot drop or
        // move the stores being timed.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void run_routine(benchmark::State& state, oscillator_routine r, double frequency) {
    run_routine_on(state, bench_osc, r, frequency);
}

// With the kernel as a template argument, each instantiation is a plain function that can be
// registered as it is, and the loop calls the kernel directly rather than through a pointer.
template <double (*kernel)(const plain_table&, double, double, double*, int32_t)>
void run_plain(benchmark::State& state) {
    // Static, so the table is built once per kernel and not again for each repetition.
    static const std::vector<double> points = plain_cosine_points(16384);
    const plain_table t{points.data(), 16383, 16384.0};
    // Table points per sample for 440 Hz at 44100 Hz: 440 * 16384 / 44100 is about 163.47.
    const double inc = 440.0 * 16384.0 / 44100.0;
    std::vector<double> out(vector_size);
    double p = 0.0;
    for (auto _ : state) {
        // The returned position feeds the next call, as in a running oscillator. The kernel wraps
        // it on the way, so it stays within the 32-bit range however long the case runs.
        p = kernel(t, p, inc, out.data(), vector_size);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// name and reference are keys into the reporter's times, so they must match the names given in
// register_benchmarks letter for letter. A name without times gives no row. The goal is only
// printed beside the ratio.
struct routine_case {
    const char* name;
    const char* reference;  // the plain kernel it is held against
    const char* goal;
};

// "perform_phase_signal, frequency 0" stands here twice on purpose: once against the plain kernel
// and once against its own portable path.
const routine_case routine_cases[] = {
    {"perform_scalar", "plain scalar", "<= 0.4"},
    {"perform_unrolled4", "plain 4-lane", "<= 0.6"},
    {"perform_unrolled4, portable path", "plain 4-lane", ""},
    {"perform_freq_signal", "plain scalar", "<= 0.6"},
    {"perform_freq_signal, held signal", "plain scalar", ""},
    {"perform_freq_phase_signals", "plain scalar", "<= 0.6"},
    {"perform_phase_signal", "plain scalar", "<= 0.6"},
    {"perform_phase_signal, frequency 0", "plain scalar", "<= 0.6"},
    {"perform_phase_signal, frequency 0, portable path", "plain scalar", ""},
    {"perform_phase_signal, frequency 0", "perform_phase_signal, frequency 0, portable path",
     "<= 0.9"},
};

struct fade_case {
    const char* name;
    oscillator_routine routine;
    double frequency;
};

// The benchmarks registered below keep references to these entries, so the array must have static
// lifetime.
const fade_case fade_cases[] = {
    {"perform_scalar", perform_scalar, 440.0},
    {"perform_unrolled4", perform_unrolled4, 440.0},
    {"perform_freq_signal", perform_freq_signal, 440.0},
    {"perform_freq_phase_signals", perform_freq_phase_signals, 440.0},
    {"perform_phase_signal", perform_phase_signal, 440.0},
    {"perform_phase_signal, frequency 0", perform_phase_signal, 0.0},
};

// Registration and the lookup of medians both build the name here, which keeps the two in step:
// "perform_scalar, fading", for example.
std::string fade_name(const fade_case& c, const char* state) {
    return std::string(c.name) + ", " + state;
}

// Call it after bench_osc and fades are set and before the benchmarks run: the fade pointers and
// the current kernel path are read here, at registration.
void register_benchmarks() {
    auto routine = [](const char* name, oscillator_routine r, double frequency) {
        benchmark::RegisterBenchmark(name, [r, frequency](benchmark::State& s) {
            run_routine(s, r, frequency);
        });
    };
    benchmark::RegisterBenchmark("plain scalar", run_plain<plain_scalar>);
    benchmark::RegisterBenchmark("plain 4-lane", run_plain<plain_unrolled4>);
    // Left out where the processor lacks AVX2; the name then has no times and its row is skipped.
    if (plain_avx2_available()) {
        benchmark::RegisterBenchmark("plain 4-lane AVX2", run_plain<plain_unrolled4_avx2>);
    }
    routine("perform_scalar", perform_scalar, 440.0);
    routine("perform_unrolled4", perform_unrolled4, 440.0);
    // Where the portable path is the current one already, this case would only repeat the one
    // above.
    if (kernel_path_current() != kernel_path::portable) {
        benchmark::RegisterBenchmark("perform_unrolled4, portable path", [](benchmark::State& s) {
            const kernel_path chosen = kernel_path_current();
            kernel_path_force(kernel_path::portable);
            run_routine(s, perform_unrolled4, 440.0);
            // The path must be put back before the run ends, because with random interleaving any
            // other case may come next.
            kernel_path_force(chosen);
        });
    }
    routine("perform_freq_signal", perform_freq_signal, 440.0);
    benchmark::RegisterBenchmark("perform_freq_signal, held signal", [](benchmark::State& s) {
        run_routine_on(s, bench_osc, perform_freq_signal, 440.0, true);
    });
    routine("perform_freq_phase_signals", perform_freq_phase_signals, 440.0);
    routine("perform_phase_signal", perform_phase_signal, 440.0);
    routine("perform_phase_signal, frequency 0", perform_phase_signal, 0.0);
    if (kernel_path_current() != kernel_path::portable) {
        benchmark::RegisterBenchmark("perform_phase_signal, frequency 0, portable path",
                                     [](benchmark::State& s) {
                                         const kernel_path chosen = kernel_path_current();
                                         kernel_path_force(kernel_path::portable);
                                         run_routine(s, perform_phase_signal, 0.0);
                                         kernel_path_force(chosen);
                                     });
    }
    if (fades.fading == nullptr) return;
    for (const fade_case& c : fade_cases) {
        const std::pair<const char*, oscillator*> states[] = {{"no crossfade", fades.steady},
                                                              {"crossfade set", fades.ready},
                                                              {"fading", fades.fading}};
        for (const auto& [state, x] : states) {
            // c may be captured by reference since fade_cases is static, but x is copied: the
            // states array it comes from is gone after this pass of the loop.
            benchmark::RegisterBenchmark(fade_name(c, state).c_str(), [&c, x](benchmark::State& s) {
                run_routine_on(s, x, c.routine, c.frequency);
            });
        }
    }
}

}  // namespace

// The order matters: the host starts, the instance is made and bound, the fade instances follow,
// and only then are the cases registered and run. After host_quit the rows are made from the
// reporter's times alone. Every way out after host_init passes through host_quit.
void routine_rows(const bench_options& options, std::vector<bench_row>* rows) {
    host_options host;
    host.vector_size = vector_size;
    host.log_to_stderr = false;
    host_init(host);
    host_call_entry(ext_main);
    std::string error;
    object* x = host_new_object("orvix~", {}, &error);
    if (x == nullptr || !host_dsp_on(&error)) {
        rows->push_back({"routines", "set-up failed", error, "", ""});
        host_quit();
        return;
    }
    bench_osc = reinterpret_cast<oscillator*>(x);
    std::string fade_error;
    if (!make_fade_instances(16384, &fades, &fade_error)) {
        rows->push_back({"crossfade", "set-up failed", fade_error, "", ""});
        // A failed fade set-up costs only the crossfade rows. The reset makes sure that no partly
        // filled set is taken for a usable one.
        fades = fade_instances{};
    }
    register_benchmarks();
    const std::string repetitions = "--benchmark_repetitions=" + std::to_string(options.repeats);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string min_time = "--benchmark_min_time=0.2";
    std::string program = "orvix_bench";
    // argv only points into the strings above, so they are named locals that outlive the run.
    std::vector<char*> argv{program.data(), const_cast<char*>(repetitions.c_str()),
                            interleave.data(), min_time.data()};
    int argc = static_cast<int>(argv.size());
    benchmark::Initialize(&argc, argv.data());
    collecting_reporter reporter(vector_size);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    host_quit();

    auto median_of = [&](const std::string& name) {
        auto it = reporter.times.find(name);
        // 0.0 stands for "did not run"; the loops below test for it before writing a row.
        return it == reporter.times.end() ? 0.0 : median(it->second);
    };
    for (const char* plain : {"plain scalar", "plain 4-lane", "plain 4-lane AVX2"}) {
        const double ns = median_of(plain);
        if (ns > 0.0) rows->push_back({"routines", plain, format_number(ns, "ns/sample"), "", ""});
    }
    for (const routine_case& c : routine_cases) {
        const double ns = median_of(c.name);
        const double reference = median_of(c.reference);
        if (ns <= 0.0) continue;  // a path this processor does not run
        rows->push_back({"routines", std::string(c.name) + " / " + c.reference,
                         format_number(ns, "ns/sample"), format_ratio(ns / reference), c.goal});
    }
    // The instances went with the host, so the pointer is only compared here, not followed.
    if (fades.fading == nullptr) return;
    for (const fade_case& c : fade_cases) {
        // Each routine is held against itself without a crossfade: 3.0 ns while fading against 1.5
        // ns without gives a ratio of 2.
        const double without = median_of(fade_name(c, "no crossfade"));
        if (without <= 0.0) continue;
        for (const char* state : {"crossfade set", "fading"}) {
            const double ns = median_of(fade_name(c, state));
            rows->push_back({"crossfade", fade_name(c, state) + " / no crossfade",
                             format_number(ns, "ns/sample"), format_ratio(ns / without),
                             std::string(state) == "fading" ? "<= 2.2" : "1 (none)"});
        }
    }
}

// orvix_modes_bench: what the playback modes cost, in one run.
//   - per sample, each routine at vector size 64 on a 2048-point wavetable
//     with antialias 1 (one copy read, and two copies mixed), cubic, and
//     both, against the same routine with neither; cubic also on the
//     portable path, against which the AVX2 reads are measured;
//   - making the band-limited copies of tables of 600, 2048, 44100, 44101
//     (a prime) and 131071 (a prime) points: the time on the main thread and
//     the memory they take, once the first `antialias 1` of the run has
//     planned the transforms.
// Google Benchmark interleaves the cases at random; medians of the repeats.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/collecting_reporter.h"
#include "dsp/kernels.h"
#include "host/embed.h"
#include "object/module.h"
#include "object/routines.h"
#include "records/bandlimit.h"
#include "records/oscillator.h"
#include "tables/bandlimit.h"

namespace {

constexpr int32_t vector_size = 64;
constexpr int repeats = 5;

oscillator* bench_osc = nullptr;

struct mode {
    const char* name;
    int antialias;
    const char* interpolation;
    double frequency;  // 846 Hz mixes two copies of the 2048-point saw at 44.1 kHz
    bool portable = false;  // the routines' portable path, what the AVX2 one buys
};

const mode modes[] = {
    {"linear", 0, "linear", 440.0},
    {"antialias 1", 1, "linear", 440.0},
    {"antialias 1, two copies mixed", 1, "linear", 846.0},
    {"cubic", 0, "cubic", 440.0},
    {"antialias 1, cubic", 1, "cubic", 440.0},
    {"cubic, portable path", 0, "cubic", 440.0, true},
};

struct routine {
    const char* name;
    oscillator_routine r;
    bool frequency_zero;
};

const routine routines[] = {
    {"perform_scalar", perform_scalar, false},
    {"perform_unrolled4", perform_unrolled4, false},
    {"perform_freq_signal", perform_freq_signal, false},
    {"perform_freq_phase_signals", perform_freq_phase_signals, false},
    {"perform_phase_signal", perform_phase_signal, false},
    {"perform_phase_signal, frequency 0", perform_phase_signal, true},
};

void set_mode(const mode& m, bool frequency_zero) {
    host_attr_set(&bench_osc->header.z_ob, "antialias", {atom{TYPE_INTEGER, {m.antialias}}});
    atom interpolation{};
    atom_setsym(&interpolation, gensym(m.interpolation));
    host_attr_set(&bench_osc->header.z_ob, "interpolation", {interpolation});
    atom f{};
    atom_setfloat(&f, frequency_zero ? 0.0 : m.frequency);
    host_attr_set(&bench_osc->header.z_ob, "frequency", {f});
}

// A frequency signal at the mode's frequency, and a phase signal that moves
// as slowly as the frequency does (the speed stays the mode's).
void fill_mode_signals(const routine& r, const mode& m, std::vector<double>* freq,
                       std::vector<double>* phase) {
    for (int32_t n = 0; n < vector_size; ++n) {
        (*freq)[n] = m.frequency;
        (*phase)[n] = 0.25 + (r.frequency_zero ? m.frequency * n / 44100.0 : 0.0);
    }
}

void run_case(benchmark::State& state, const routine& r, const mode& m) {
    set_mode(m, r.frequency_zero);
    const kernel_path chosen = kernel_path_current();
    if (m.portable) kernel_path_force(kernel_path::portable);
    std::vector<double> freq(vector_size), phase(vector_size), out(vector_size);
    fill_mode_signals(r, m, &freq, &phase);
    double* ins[2] = {freq.data(), phase.data()};
    double* outs[1] = {out.data()};
    for (auto _ : state) {
        r.r(bench_osc, nullptr, ins, 2, outs, 1, vector_size, 0, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kernel_path_force(chosen);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

std::string case_name(const routine& r, const mode& m) {
    return std::string(r.name) + " | " + m.name;
}

void routine_table(int argc, char** argv) {
    for (const routine& r : routines) {
        for (const mode& m : modes) {
            benchmark::RegisterBenchmark(case_name(r, m).c_str(),
                                         [&r, &m](benchmark::State& s) { run_case(s, r, m); });
        }
    }
    benchmark::Initialize(&argc, argv);
    collecting_reporter reporter(vector_size);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("| routine | mode | ns/sample | against linear | goal |\n|---|---|---:|---:|---|\n");
    for (const routine& r : routines) {
        const double plain = median(reporter.times[case_name(r, modes[0])]);
        for (const mode& m : modes) {
            const double ns = median(reporter.times[case_name(r, m)]);
            const std::string mname = m.name;
            const char* goal = mname == "cubic" ? "<= 2x"
                               : (mname == "antialias 1" ? "<= 2.2x" : "");
            std::printf("| %s | %s | %.3g | %.2fx | %s |\n", r.name, m.name, ns, ns / plain,
                        goal);
        }
    }
}

// Median time and the memory of making the copies of a saw of points points;
// the first time of each size also plans its forward transform, where it
// has one, and meets the copies' new pages.
void copies_table() {
    bandlimit_prepare();  // as the run's first `antialias 1` did
    std::printf("\n| table | copies made in (ms) | the first time (ms) | memory (MiB) | levels | goal |\n"
                "|---|---:|---:|---:|---:|---|\n");
    for (int32_t points : {600, 2048, 44100, 44101, 131071}) {
        std::vector<double> values(static_cast<size_t>(points));
        for (int32_t i = 0; i < points; ++i) values[i] = 2.0 * i / points - 1.0;
        std::vector<double> ms;
        int64_t bytes = 0;
        int32_t levels = 0;
        for (int k = 0; k < 4 * repeats; ++k) {
            const auto start = std::chrono::steady_clock::now();
            bandlimited_copies* c = bandlimit_build(values.data(), points, 1);
            const auto end = std::chrono::steady_clock::now();
            if (c == nullptr) break;
            bytes = c->bytes;
            levels = c->count;
            bandlimit_free(c);
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        const double first = ms.empty() ? 0.0 : ms.front();
        std::printf("| %d points | %.3g | %.3g | %.3g | %d | <= 5 ms, <= 2 MiB |\n", points,
                    median(ms), first, static_cast<double>(bytes) / (1024.0 * 1024.0), levels);
    }
}

// --first-copies N [--prepared]: the copies of an N-point saw made first in
// this process and then again, in ms, and the memory they take; nothing
// else made before them. With
// --prepared, the transforms are planned first as the first `antialias 1`
// of a process plans them, and that time is shown apart.
bool first_copies_only(int argc, char** argv) {
    if ((argc != 3 && argc != 4) || std::string(argv[1]) != "--first-copies") return false;
    const long points = std::strtol(argv[2], nullptr, 10);
    if (points < 4 || points > (1 << 24)) return true;
    std::vector<double> values(static_cast<size_t>(points));
    for (long i = 0; i < points; ++i) values[i] = 2.0 * i / points - 1.0;
    std::printf("%ld points:", points);
    if (argc == 4 && std::string(argv[3]) == "--prepared") {
        const auto start = std::chrono::steady_clock::now();
        bandlimit_prepare();
        const auto end = std::chrono::steady_clock::now();
        std::printf(" prepared in %.3g ms, copies",
                    std::chrono::duration<double, std::milli>(end - start).count());
    }
    int64_t bytes = 0;
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        bandlimited_copies* c = bandlimit_build(values.data(), static_cast<int32_t>(points), 1);
        const auto end = std::chrono::steady_clock::now();
        if (c != nullptr) bytes = c->bytes;
        bandlimit_free(c);
        std::printf(" %.3g", std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::printf(" ms, %.4g MiB\n", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return true;
}

// --calls N R M: routine R (0-5, as listed) called N times in mode M (0-5)
// and nothing timed, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect='perform_*' orvix_modes_bench --calls N R M
bool calls_only(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "--calls") return false;
    const long calls = std::strtol(argv[2], nullptr, 10);
    const long routine_index = std::strtol(argv[3], nullptr, 10);
    const long mode_index = std::strtol(argv[4], nullptr, 10);
    if (routine_index < 0 || routine_index >= static_cast<long>(std::size(routines)) ||
        mode_index < 0 || mode_index >= static_cast<long>(std::size(modes))) {
        return true;
    }
    const routine& r = routines[routine_index];
    const mode& m = modes[mode_index];
    set_mode(m, r.frequency_zero);
    std::vector<double> freq(vector_size), phase(vector_size), out(vector_size);
    fill_mode_signals(r, m, &freq, &phase);
    double* ins[2] = {freq.data(), phase.data()};
    double* outs[1] = {out.data()};
    for (long k = 0; k < calls; ++k) r.r(bench_osc, nullptr, ins, 2, outs, 1, vector_size, 0, nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    host_options host;
    host.vector_size = vector_size;
    host.log_to_stderr = false;
    host_init(host);
    host_call_entry(ext_main);
    if (first_copies_only(argc, argv)) {
        host_quit();
        return 0;
    }
    std::vector<float> saw(2048);
    for (int32_t i = 0; i < 2048; ++i) saw[i] = static_cast<float>(2.0 * i / 2048 - 1.0);
    std::string error;
    object* x = nullptr;
    if (!host_buffer_set("bench_saw", 1, saw, &error) ||
        (x = host_new_object("orvix~", {}, &error)) == nullptr) {
        std::fprintf(stderr, "orvix_modes_bench: %s\n", error.c_str());
        return 1;
    }
    atom name{};
    atom_setsym(&name, gensym("bench_saw"));
    host_send(x, 0, "setall", {name});
    if (!host_dsp_on(&error)) {
        std::fprintf(stderr, "orvix_modes_bench: %s\n", error.c_str());
        return 1;
    }
    bench_osc = reinterpret_cast<oscillator*>(x);
    if (calls_only(argc, argv)) {
        host_quit();
        return 0;
    }
    std::string program = "orvix_modes_bench";
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(repeats);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string min_time = "--benchmark_min_time=0.1";
    std::vector<char*> args{program.data(), repetitions.data(), interleave.data(), min_time.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    routine_table(static_cast<int>(args.size()), args.data());
    copies_table();
    host_quit();
    return 0;
}

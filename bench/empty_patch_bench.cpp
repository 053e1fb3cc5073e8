// The host's cost per vector when nothing needs doing: a lock-step run of an
// empty chain, in this process, per vector. A run of one vector is taken off
// to net out the hand-over to the audio thread and back, which every run
// pays once however many vectors it holds.
#include <chrono>

#include "bench/bench.h"
#include "host/embed.h"

namespace {

double run_seconds(int64_t vectors) {
    const auto start = std::chrono::steady_clock::now();
    host_run_vectors(vectors);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void empty_patch_rows(const bench_options& options, std::vector<bench_row>* rows) {
    constexpr int64_t vectors = 2000000;
    host_options host;
    host.log_to_stderr = false;
    host_init(host);
    host_dsp_on();
    std::vector<double> long_runs;
    std::vector<double> one_vector;
    for (int r = 0; r < options.repeats; ++r) {
        long_runs.push_back(run_seconds(vectors));
        one_vector.push_back(run_seconds(1));
    }
    host_quit();
    const double ns = (median(long_runs) - median(one_vector)) * 1e9 / static_cast<double>(vectors - 1);
    rows->push_back({"empty patch", "host per vector, lock-step", format_number(ns, "ns/vector"), "",
                     "<= 50 ns"});
}

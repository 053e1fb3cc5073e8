// The reporter the benches of single routine calls give Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Keeps each case's per-repetition times, in ns per sample of vectors of
// samples_per_call; prints nothing.
class collecting_reporter : public benchmark::BenchmarkReporter {
public:
    explicit collecting_reporter(int32_t samples_per_call) : samples_(samples_per_call) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            times[run.run_name.function_name].push_back(seconds * 1e9 / samples_);
        }
    }
    std::map<std::string, std::vector<double>> times;

private:
    int32_t samples_;
};

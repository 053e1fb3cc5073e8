// The parts of orvix_bench and the table they fill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct bench_row {
    std::string section;
    std::string name;
    std::string value;  // with its unit
    std::string ratio;  // against the row's reference, or empty
    std::string goal;   // the ratio aimed at, or empty
};

struct bench_options {
    int repeats = 5;
    double bank_seconds = 60.0;    // the 1000-oscillator render
    double scale_samples = 1.2e8;  // oscillator-samples per scaling run
    std::string render;            // orvix-render to measure
    std::string before;            // another build's orvix-render, or empty
    std::string plain_bank;        // orvix_plain_bank
    std::string work_folder;       // patches and the discarded output
};

// Median of the values (which it sorts).
double median(std::vector<double> values);

// Per-sample cost of the module's routines against the plain kernels.
void routine_rows(const bench_options& options, std::vector<bench_row>* rows);

// Whole-process renders: the bank, its sig~ form, scaling, set-up, memory.
void process_rows(const bench_options& options, std::vector<bench_row>* rows);

// The banks on one thread and on several: speed-ups and identical output.
void thread_rows(const bench_options& options, std::vector<bench_row>* rows);

// The host's own cost per vector of a chain with nothing in it, in process.
void empty_patch_rows(const bench_options& options, std::vector<bench_row>* rows);

// The bank as a non-real-time score for supernova (count oscillators in one
// parallel group, into bus 0), the bytes of its command file.
std::string supernova_bank_score(int32_t count, double seconds);

// "%.3g"-style text with a unit.
std::string format_number(double value, const char* unit);
std::string format_ratio(double value);

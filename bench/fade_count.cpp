// A fixed number of 64-sample vectors of one routine in one crossfade state,
// for instruction counts that a shared machine does not disturb:
//   valgrind --tool=callgrind --toggle-collect='*run_vectors*'
//       orvix_fade_count STATE ROUTINE [VECTORS [TABLE_SIZE [OLD_TABLE_SIZE]]]
// STATE: steady, ready or fading (bench/fade_instances.h); ROUTINE: scalar,
// unrolled4, freq_signal, freq_phase_signals, phase_signal, phase_lookup.
// OLD_TABLE_SIZE: the table the fade leaves, TABLE_SIZE's by default.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/fade_instances.h"
#include "bench/moving_signals.h"
#include "host/embed.h"
#include "object/module.h"
#include "object/routines.h"
#include "records/symbols.h"

namespace {

constexpr int32_t vector_size = 64;

[[gnu::noinline]] void run_vectors(oscillator* x, oscillator_routine r, int64_t vectors,
                                   double** ins, double** outs) {
    for (int64_t v = 0; v < vectors; ++v) {
        r(x, nullptr, ins, 2, outs, 1, vector_size, 0, nullptr);
        asm volatile("" : : "r"(outs[0]) : "memory");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: orvix_fade_count STATE ROUTINE [VECTORS [TABLE_SIZE "
                     "[OLD_TABLE_SIZE]]]\n");
        return 2;
    }
    const std::string state = argv[1];
    const std::string routine = argv[2];
    const int64_t vectors = argc > 3 ? std::atoll(argv[3]) : 10000;
    const int32_t table_size = argc > 4 ? std::atoi(argv[4]) : 16384;
    const int32_t old_size = argc > 5 ? std::atoi(argv[5]) : 0;
    host_options options;
    options.vector_size = vector_size;
    options.log_to_stderr = false;
    host_init(options);
    host_call_entry(ext_main);
    fade_instances fades;
    std::string error;
    if (!make_fade_instances(table_size, &fades, &error, old_size)) {
        std::fprintf(stderr, "orvix_fade_count: %s\n", error.c_str());
        return 1;
    }
    oscillator* x = fades.steady;
    if (state == "ready") x = fades.ready;
    if (state == "fading") x = fades.fading;
    oscillator_routine r = perform_scalar;
    double frequency = 440.0;
    if (routine == "unrolled4") r = perform_unrolled4;
    if (routine == "freq_signal") r = perform_freq_signal;
    if (routine == "freq_phase_signals") r = perform_freq_phase_signals;
    if (routine == "phase_signal" || routine == "phase_lookup") r = perform_phase_signal;
    if (routine == "phase_lookup") frequency = 0.0;
    object_attr_setfloat(x, sym_frequency, frequency);
    std::vector<double> freq(vector_size), phase(vector_size), out(vector_size);
    fill_moving_signals(&freq, &phase);
    double* ins[2] = {freq.data(), phase.data()};
    double* outs[1] = {out.data()};
    run_vectors(x, r, vectors, ins, outs);
    host_quit();
    return 0;
}

// What the fuzz targets share: the host started once per process with the
// module linked in, a reader that turns the fuzzer's bytes into values, and
// the invariants every target checks after each input.
//
// A broken invariant prints what broke and aborts, which the fuzzer reports
// as a crash and keeps the input for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/embed.h"
#include "records/oscillator.h"

// Largest block the host hands out in the targets: a table of 65536 points
// fits, anything much larger fails as memory running out would.
inline constexpr int64_t fuzz_memory_cap = (int64_t{1} << 20) + 64;

// Starts the host, registers the runner's classes and the test signal
// source, calls the module's entry. Once per process; later calls do nothing.
void fuzz_host_start();

// Where an input starts from: the host started, its rate and vector size at
// their defaults, and what the end of the input must come back to.
struct fuzz_start {
    int64_t live_bytes;
    int64_t default_refcount;  // of the default table
};
fuzz_start fuzz_input_begin();
// After everything the input made is freed: no unexplained log line, the
// default table holding only the references instances never give back, and
// the host's live bytes where they started.
void fuzz_input_end(const fuzz_start& start, const struct log_reasons& reasons, int64_t created);

// With FUZZ_TRACE set in the environment, the targets say what they do on
// standard error, to read a finding by.
bool fuzz_tracing();
std::string atoms_text(const std::vector<atom>& atoms);

// With FUZZ_SKIP_HUGE set, outputs are not checked after a non-finite or huge
// number reached the module: a run can look past a finding of that kind
// while it is being mended.
bool fuzz_skip_huge();

// Prints the message and aborts.
[[noreturn]] void fuzz_fail(const std::string& what);

// Bytes to values; past the end every read gives 0.
struct fuzz_reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t byte();
    uint32_t u32();
    uint64_t u64();
    // 0 to n - 1 (n > 0).
    uint32_t below(uint32_t n) { return byte() % n; }
    // Mostly values that sit on edges (0, +-1, powers of two, limits, the
    // non-numbers); sometimes any 64 bits.
    double number();
    int64_t integer();
    // Up to max bytes of raw text.
    std::string text(size_t max);
    // A symbol from names, or one of raw text.
    symbol* name(const std::vector<const char*>& names);
    // Any atom: integer, float, symbol, an object atom pointing at target,
    // an empty atom, or one of an unknown type.
    atom any_atom(const std::vector<const char*>& names, void* target);
    std::vector<atom> atoms(size_t max, const std::vector<const char*>& names, void* target);
};

// What one input has done that can explain a log line.
struct log_reasons {
    bool extreme_number = false;     // a non-finite or huge number reached the module
    bool bad_samplerate = false;     // the host rate was not a usable rate
    bool bad_size = false;           // a size that is not a power of two was asked for
    bool unknown_attribute = false;  // an attribute name the class does not have
};
// Marks extreme_number for a number atom past what a frequency can use.
void log_reasons_note(log_reasons* reasons, const atom& a);
void log_reasons_note(log_reasons* reasons, const std::vector<atom>& atoms);
bool number_is_extreme(double value);

// A line of a selection that could not have its table (tables/fall_back.h).
bool is_fall_back_line(const std::string& line);

// Takes the host log and fails on any line that nothing explains.
void check_log(const log_reasons& reasons);

// Every cached table holds as many references as the instances that record
// its key or have a binding prepared under it; an instance's table is the one
// cached under its key; the default table holds base plus created plus the
// instances bound to it. Main thread, audio stopped, after a main-thread turn
// (which takes back what the audio thread gave up).
void check_tables(const std::vector<oscillator*>& instances, int64_t default_base,
                  int64_t created);
int64_t default_table_refcount();

// The largest magnitude an interpolated sample of any cached table can have
// (its largest value plus its largest slope), or a negative value when some
// point or slope is not finite.
double cached_points_bound();

// The last vector of the instance's outlet, when the inputs that fed it were
// finite and every table is finite: every sample finite and within bound
// (cached_points_bound). inputs: the vectors that reached its inlets.
void check_output(oscillator* x, const std::vector<const double*>& inputs, int32_t vector_size,
                  double bound);

// The host's live bytes equal what they were before the input.
void check_live_bytes(int64_t before);

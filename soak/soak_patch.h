// The patch the soak plays and the statements it sends while it plays.
//
// Instances of orvix~ (64 unless asked otherwise) in four groups (no signal,
// a frequency signal, a phase signal, both), summed into the four channels of
// one dac~, each at the inverse of the count a channel takes. With the vector size at 2 for a while the first
// group runs the scalar routine, otherwise the unrolled one: five routines.
// Eight buffers are rewritten, resized, freed and made again. Statements are
// drawn from a seeded generator, so one seed gives one sequence.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline constexpr int soak_most_instances = 64;
inline constexpr int soak_buffers = 8;
inline constexpr int soak_channels = 4;
inline constexpr double soak_samplerate = 44100.0;

struct soak_counts {
    int64_t buffer_writes = 0;   // rewritten or resized
    int64_t buffer_frees = 0;
    int64_t selections = 0;      // set, setall, attribute buffer, back to the cosine
    int64_t refreshes = 0;       // the same window selected again
    int64_t frequencies = 0;
    int64_t phases = 0;
    int64_t resets = 0;
    int64_t chain_builds = 0;    // dsp on
    int64_t vector_sizes = 0;
};

struct soak_patch {
    int instances = soak_most_instances;  // a multiple of the channels
    std::mt19937_64 random;
    bool buffer_exists[soak_buffers] = {};
    std::string last_selection[soak_most_instances];  // the words after "send oI "
    int64_t tick = 0;
    bool small_vectors = false;
    // The largest a table's interpolation can give: its largest value plus
    // its largest step, over every buffer written (the cosine's at least).
    double bound = 0.0;
    soak_counts counts;
};

// The statements that build the patch and start audio, in order.
std::vector<std::string> soak_setup(soak_patch* s, uint64_t seed);
// The next statement while the patch plays.
std::string soak_next(soak_patch* s);
// Whether the statement changes nothing heard until a later one (writing or
// freeing a buffer).
bool soak_inaudible(const std::string& statement);

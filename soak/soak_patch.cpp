// The soak's patch and its statements.
#include "soak/soak_patch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// Few distinct windows, so that the set of table keys (interned names) stays
// small however long the soak runs.
constexpr int64_t buffer_sizes[] = {16, 64, 100, 256, 513, 1000, 2048};
// Offsets and window sizes are drawn without regard to the buffer's present length, so a window
// can start past its data, as offset 64 does in a buffer of 16 values. Together with eight buffers
// they allow 8 * 4 * 7 = 224 windows.
constexpr int64_t offsets[] = {0, 1, 7, 64};
constexpr int64_t window_sizes[] = {0, -1, 16, 64, 256, 512, 1000};

// Every so many ticks, a period of small vectors from the first tick named
// to the second.
constexpr int64_t small_vector_every = 2000;
// Ticks 1000 and 1001 send "vectorsize 2" and "dsp on", ticks 1500 and 1501 send "vectorsize 64"
// and "dsp on", and the cycle repeats from tick 3000.
constexpr int64_t small_vector_from = 1000;
constexpr int64_t small_vector_to = 1500;

template <class T, size_t N>
T pick(std::mt19937_64& r, const T (&values)[N]) {
    // The distribution includes both ends, hence N - 1.
    return values[std::uniform_int_distribution<size_t>(0, N - 1)(r)];
}

// Both ends are included, so 0 to 9 has ten outcomes; low must not exceed high.
int64_t uniform(std::mt19937_64& r, int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(r);
}

double uniform_real(std::mt19937_64& r, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(r);
}

// Four decimals: values a script carries exactly enough, in little text.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::string named(char letter, int i) {
    std::string name(1, letter);
    name += std::to_string(i);
    return name;
}
std::string instance(int i) { return named('o', i); }
std::string buffer(int k) { return named('b', k); }

// Every step of a window, its wrap and a read past the data included, is at
// most twice the largest magnitude; the bound is that plus the magnitude.
void note_values(soak_patch* s, const std::vector<double>& values) {
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    // The bound only grows, since a table heard earlier may have been louder than the buffer's
    // present contents. A largest magnitude of 0.9 gives 2.7.
    s->bound = std::max(s->bound, 3.0 * largest);
}

// Builds the statement and updates the bookkeeping in one go, so the caller must send the text for
// the state to stay true.
std::string write_buffer(soak_patch* s, int k, int64_t frames) {
    std::vector<double> values(static_cast<size_t>(frames));
    std::string text = "buffer ";
    text += buffer(k);
    text += " 1";
    for (double& v : values) {
        // Rounded to the four decimals that are printed, so the bound is taken from the values the
        // statement really carries.
        v = std::round(uniform_real(s->random, -1.0, 1.0) * 1e4) / 1e4;
        text += ' ';
        text += number(v);
    }
    note_values(s, values);
    s->buffer_exists[k] = true;
    ++s->counts.buffer_writes;
    return text;
}

// One time in ten the cosine, one in ten a whole buffer, otherwise a window. The buffer may be one
// that is currently freed.
std::string select(soak_patch* s, int i) {
    const int k = static_cast<int>(uniform(s->random, 0, soak_buffers - 1));
    std::string words;
    switch (uniform(s->random, 0, 9)) {
    case 0: words = "set"; break;  // the cosine
    case 1: words = "setall " + buffer(k); break;
    default:
        words = "set " + buffer(k) + " " + std::to_string(pick(s->random, offsets)) + " " +
                std::to_string(pick(s->random, window_sizes));
    }
    // Kept without the receiver, so refresh() can send the same words again.
    s->last_selection[i] = words;
    ++s->counts.selections;
    return "send " + instance(i) + " " + words;
}

std::string refresh(soak_patch* s, int i) {
    // With nothing to repeat it becomes a first selection, counted as such and not as a refresh.
    // Either way one statement adds one to the sum that soak_check() expects to be published.
    if (s->last_selection[i].empty()) return select(s, i);
    ++s->counts.refreshes;
    return "send " + instance(i) + " " + s->last_selection[i];
}

std::string frequency(soak_patch* s, int i) {
    ++s->counts.frequencies;
    // Two times in ten the value goes to a shared source, f or p, and so reaches every instance
    // connected to it instead of instance i.
    switch (uniform(s->random, 0, 9)) {
    case 0: return "send f " + number(uniform_real(s->random, 50.0, 3000.0));
    case 1: return "send p " + number(uniform_real(s->random, -20.0, 20.0));
    case 2:  // past half the rate: the alias
        return "send " + instance(i) + " " + number(uniform_real(s->random, 22050.0, 60000.0));
    default: return "send " + instance(i) + " " + number(uniform_real(s->random, 20.0, 4000.0));
    }
}

std::string phase(soak_patch* s, int i) {
    ++s->counts.phases;
    const std::string value = number(uniform_real(s->random, -2.0, 2.0));
    // Sends the value by either of two routes with equal odds, the second inlet or the attribute.
    if (uniform(s->random, 0, 1) == 0) return "send " + instance(i) + ":1 " + value;
    return "attr " + instance(i) + " phase " + value;
}

std::string change_buffer(soak_patch* s) {
    const int k = static_cast<int>(uniform(s->random, 0, soak_buffers - 1));
    // A freed buffer is always written again. An existing one is freed one time in ten and
    // otherwise rewritten, often at another length.
    if (!s->buffer_exists[k] || uniform(s->random, 0, 9) > 0) {
        return write_buffer(s, k, pick(s->random, buffer_sizes));
    }
    s->buffer_exists[k] = false;
    ++s->counts.buffer_frees;
    return "free " + buffer(k);
}

// Every so often the vector size drops to 2, where plain instances run the
// scalar routine, and comes back; each change is heard from a chain build.
bool vector_size_due(const soak_patch* s) {
    const int64_t at = s->tick % small_vector_every;
    return at == small_vector_from || at == small_vector_from + 1 || at == small_vector_to ||
           at == small_vector_to + 1;
}

// Call it only on a tick vector_size_due() accepts, because any other tick would yield "dsp on".
std::string vector_size_step(soak_patch* s) {
    const int64_t at = s->tick % small_vector_every;
    if (at == small_vector_from || at == small_vector_to) {
        s->small_vectors = at == small_vector_from;
        ++s->counts.vector_sizes;
        return s->small_vectors ? "vectorsize 2" : "vectorsize 64";
    }
    ++s->counts.chain_builds;
    return "dsp on";
}

}  // namespace

// The instance count must be set beforehand. Seeding and the starting bound come first, because
// write_buffer() draws random values and can only raise the bound, which starts near 1.00038.
std::vector<std::string> soak_setup(soak_patch* s, uint64_t seed) {
    s->random.seed(seed);
    s->bound = 1.0 + 2.0 * std::numbers::pi / 16384.0;  // the cosine's
    std::vector<std::string> lines = {"samplerate 44100", "vectorsize 64"};
    // Buffers precede the instances that name them in @buffer.
    for (int k = 0; k < soak_buffers; ++k) lines.push_back(write_buffer(s, k, 256));
    lines.push_back("new f sig~ 330");
    lines.push_back("new p phasor~ 3");
    lines.push_back("new out dac~ " + std::to_string(soak_channels));
    for (int c = 0; c < soak_channels; ++c) {
        const std::string mix = "mix" + std::to_string(c);
        // With 64 instances each mixer scales its 16 inputs by 4 / 64 = 0.0625.
        lines.push_back("new " + mix + " *~ " +
                        number(static_cast<double>(soak_channels) / s->instances));
        lines.push_back("connect " + mix + " 0 out " + std::to_string(c));
    }
    // Instance 5 becomes "new o5 orvix~ 145 @buffer b5", takes f as its frequency signal and feeds
    // mix1. Every third instance starts without a buffer.
    for (int i = 0; i < s->instances; ++i) {
        const std::string name = instance(i);
        std::string line = "new " + name + " orvix~ " + std::to_string(110 + 7 * i);
        if (i % 3 != 0) line += " @buffer " + buffer(i % soak_buffers);
        lines.push_back(line);
        const int group = i % 4;
        if (group == 1 || group == 3) lines.push_back("connect f 0 " + name + " 0");
        if (group == 2 || group == 3) lines.push_back("connect p 0 " + name + " 1");
        lines.push_back("connect " + name + " 0 mix" + std::to_string(i % soak_channels) + " 0");
    }
    lines.push_back("dsp on");
    return lines;
}

std::string soak_next(soak_patch* s) {
    // Advanced first, so the first statement is tick 1. The vector size schedule then takes
    // precedence over the random draw.
    ++s->tick;
    if (vector_size_due(s)) return vector_size_step(s);
    const int i = static_cast<int>(uniform(s->random, 0, s->instances - 1));
    const int64_t roll = uniform(s->random, 0, 99);
    // The limits are cumulative: of 100 rolls, 20 change a buffer, 22 select, 12 refresh, 18 set a
    // frequency, 14 a phase, 12 reset and 2 rebuild the chain.
    if (roll < 20) return change_buffer(s);
    if (roll < 42) return select(s, i);
    if (roll < 54) return refresh(s, i);
    if (roll < 72) return frequency(s, i);
    if (roll < 86) return phase(s, i);
    if (roll < 98) {
        ++s->counts.resets;
        return "send " + instance(i) + " reset " + number(uniform_real(s->random, 0.0, 1.0));
    }
    ++s->counts.chain_builds;
    return "dsp on";
}

bool soak_inaudible(const std::string& statement) {
    // These prefixes must match the words that write_buffer() and change_buffer() produce.
    return statement.starts_with("buffer ") || statement.starts_with("free ");
}

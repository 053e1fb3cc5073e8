/*
 * Gives the fuzz targets a running host, a way to turn raw bytes into values, and checks of the
 * state an input leaves. A target brackets its input with fuzz_input_begin and fuzz_input_end: the
 * first records the live bytes and the default table's reference count, the second compares both
 * at the end. In between, values are drawn through fuzz_reader, whose cursor only moves forward,
 * and log_reasons gathers what may justify a log line. The table, output and log checks can run at
 * any quiet point in the input. A broken invariant ends the process through fuzz_fail.
 */
#include "fuzz/fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/memory.h"
#include "object/module.h"
#include "records/fade.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "runner/objects.h"
#include "tables/cache.h"
#include "tables/handover.h"
#include "tests/support/signal_source.h"

// The work is done on the first call only; later inputs in the same process share the host and the
// module's default table, so state that must not carry over is reset in fuzz_input_begin.
void fuzz_host_start() {
    static bool started = false;
    if (started) return;
    started = true;
    // What scripts print (get, assist, a double-click's view line) is not
    // under test here and would only slow the runs.
    if (!std::freopen("/dev/null", "w", stdout)) fuzz_fail("cannot silence standard output");
    host_options options{};
    options.memory_cap = fuzz_memory_cap;
    options.log_to_stderr = false;
    host_init(options);
    runner_objects_register();
    signal_source_register();
    host_call_entry(ext_main);
    // default_table_refcount and cached_points_bound rely on this table, so its absence is
    // reported here, before an input runs.
    if (!table_peek(no_buffer_symbol())) fuzz_fail("the module built no default table");
}

// An earlier input may have changed the vector size, hence the reset. The baseline is read after
// the host has started, so that what the module allocates for itself does not count as growth.
fuzz_start fuzz_input_begin() {
    fuzz_host_start();
    host_set_samplerate(44100.0);
    host_set_vector_size(64);
    return fuzz_start{memory_live_bytes(), default_table_refcount()};
}

// Call it once the target's objects are freed. The empty instance list means that no table may
// still be counted for an oscillator; only the default table keeps one extra reference per created
// object.
void fuzz_input_end(const fuzz_start& start, const log_reasons& reasons, int64_t created) {
    host_idle();
    check_log(reasons);
    check_tables({}, start.default_refcount, created);
    check_live_bytes(start.live_bytes);
}

// The environment is read at the first call and the answer kept. Only the variable's presence
// counts, so an empty value turns tracing on too.
bool fuzz_tracing() {
    static const bool tracing = std::getenv("FUZZ_TRACE") != nullptr;
    return tracing;
}

bool fuzz_skip_huge() {
    static const bool skip = std::getenv("FUZZ_SKIP_HUGE") != nullptr;
    return skip;
}

std::string atoms_text(const std::vector<atom>& atoms) {
    std::string out;
    char text[64];
    // Payloads are printed only for the three known types; anything else shows its type code,
    // since its payload may be arbitrary bits. The limit of 40 characters keeps a long symbol
    // within the 64 bytes of text.
    for (const atom& a : atoms) {
        if (a.a_type == TYPE_INTEGER) std::snprintf(text, sizeof text, " %lld", static_cast<long long>(a.a_w.w_long));
        else if (a.a_type == TYPE_FLOAT) std::snprintf(text, sizeof text, " %.17g", a.a_w.w_float);
        else if (a.a_type == TYPE_SYMBOL) std::snprintf(text, sizeof text, " '%.40s'", a.a_w.w_sym->s_name);
        else std::snprintf(text, sizeof text, " <type %d>", a.a_type);
        out += text;
    }
    return out;
}

// Standard output goes to /dev/null, so the message goes to stderr, flushed because abort need not
// flush streams. Callers count on this not returning: they dereference what they have just tested.
void fuzz_fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Reading ------------------------------------------------------------------------

uint8_t fuzz_reader::byte() { return at < size ? data[at++] : 0; }

// The first byte ends up highest, and bytes past the end of the input read as 0: with only 01 02
// left the result is 0x01020000.
uint32_t fuzz_reader::u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
}

uint64_t fuzz_reader::u64() { return (uint64_t{u32()} << 32) | u32(); }

// The first byte picks the source: below 200 an edge value, 200 to 229 a small fraction, from 230
// an arbitrary bit pattern. With 45 edges, a pick of 100 gives index 10, which is 2.9. An
// exhausted input yields 0.0.
double fuzz_reader::number() {
    static const double edges[] = {
        0.0, -0.0, 1.0, -1.0, 0.25, 0.5, 0.75, -0.25, 1.5, -1.75, 2.9, -2.9,
        0.1, 220.0, 440.0, 1000.0, 22050.0, 22050.5, 44100.0, 48000.0, 66150.0, 88200.0,
        16383.0, 16384.0, 1e-300, 5e-324, -5e-324, 1e15, 1e300, -1e300,
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        2147483647.0, -2147483648.0, 2147483648.0, 4294967296.0, 4294967312.0,
        9007199254740992.0, 9223372036854775808.0, -9223372036854775808.0, 0.9999999999999999};
    constexpr uint32_t count = sizeof edges / sizeof edges[0];
    const uint8_t pick = byte();
    if (pick < 200) return edges[pick % count];
    // Four bytes are consumed and the low two kept, as a signed count of 1/64: from -512 to
    // 511.984375. 0xffc0 is -64 and gives -1.0.
    if (pick < 230) return static_cast<double>(static_cast<int16_t>(u32() & 0xffff)) / 64.0;
    // Copying the bits reaches NaNs with any payload, infinities and subnormals, which a
    // conversion from an integer would not.
    const uint64_t bits = u64();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int64_t fuzz_reader::integer() {
    // Some values lie just past the 32-bit range: 4294967296 + 16 becomes a plausible 16 if it is
    // narrowed to 32 bits. A pick of 45 among the 27 entries gives index 18, which is -5.
    static const int64_t edges[] = {
        0, 1, -1, 2, 3, 4, 8, 16, 100, 512, 513, 1000, 1024, 4096, 16384, 65536, 131072,
        -2, -5, 1 << 30, 2147483647, -2147483647 - 1, 2147483648LL, 4294967296LL,
        4294967296LL + 16, std::numeric_limits<int64_t>::max(),
        std::numeric_limits<int64_t>::min()};
    constexpr uint32_t count = sizeof edges / sizeof edges[0];
    const uint8_t pick = byte();
    if (pick < 200) return edges[pick % count];
    if (pick < 230) return static_cast<int8_t>(byte());
    return static_cast<int64_t>(u64());
}

std::string fuzz_reader::text(size_t max) {
    // The length byte is consumed even when max cuts it, and the text ends early when the input
    // does.
    const size_t length = std::min<size_t>(byte(), max);
    std::string s;
    for (size_t i = 0; i < length && !done(); ++i) s += static_cast<char>(byte());
    return s;
}

// Most picks take a name the target knows; from 240, or with an empty list, the name is up to 24
// bytes of input. Passing it through c_str ends it at its first zero byte, so it can come out
// empty.
symbol* fuzz_reader::name(const std::vector<const char*>& names) {
    const uint32_t pick = byte();
    if (pick < 240 && !names.empty()) return gensym(names[pick % names.size()]);
    return gensym(text(24).c_str());
}

atom fuzz_reader::any_atom(const std::vector<const char*>& names, void* target) {
    atom a{};
    switch (below(16)) {
    case 0: case 1: case 2: case 3: atom_setlong(&a, integer()); break;
    case 4: case 5: case 6: case 7: case 8: atom_setfloat(&a, number()); break;
    case 9: case 10: case 11: case 12: atom_setsym(&a, name(names)); break;
    case 13:
        a.a_type = TYPE_OBJECT;
        a.a_w.w_obj = target;
        break;
    case 14:
        a.a_type = TYPE_NONE;
        a.a_w.w_long = static_cast<int64_t>(u64());
        break;
    // Setting bit 4 keeps small type codes out of this case: a drawn 3 becomes 19.
    default:
        // A type code no host makes; readers must still not trust the payload.
        a.a_type = static_cast<int32_t>(u32() | 16u);
        a.a_w.w_long = static_cast<int64_t>(u64());
        break;
    }
    return a;
}

std::vector<atom> fuzz_reader::atoms(size_t max, const std::vector<const char*>& names,
                                     void* target) {
    // Most lists are short, 0 to 5 atoms; a draw of 0 takes the length from a whole byte instead,
    // so that long lists occur too, up to max.
    const size_t count = std::min<size_t>(below(8) == 0 ? byte() : below(6), max);
    std::vector<atom> out;
    for (size_t i = 0; i < count && !done(); ++i) out.push_back(any_atom(names, target));
    return out;
}

// Log ------------------------------------------------------------------------------

bool number_is_extreme(double value) { return !(std::fabs(value) <= 1e12); }

// Flags are only set, so one log_reasons covers all that an input has sent. number_is_extreme
// negates its comparison, which makes NaN extreme as well; 1e15 is extreme, 16384 is not.
void log_reasons_note(log_reasons* reasons, const atom& a) {
    if (a.a_type == TYPE_FLOAT && number_is_extreme(a.a_w.w_float)) reasons->extreme_number = true;
    if (a.a_type == TYPE_INTEGER && number_is_extreme(static_cast<double>(a.a_w.w_long)))
        reasons->extreme_number = true;
}

void log_reasons_note(log_reasons* reasons, const std::vector<atom>& atoms) {
    for (const atom& a : atoms) log_reasons_note(reasons, a);
}

namespace {

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    // The size is compared first because s.size() - n would wrap around for a string shorter than
    // the tail.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

bool is_fall_back_line(const std::string& line) {
    return line.find("orvix~: ") != std::string::npos &&
           (ends_with(line, ": playing the cosine") ||
            ends_with(line, ": the table keeps its points"));
}

// The first rule whose text matches decides alone: when its reason is not noted, no later rule can
// excuse the line. Reasons must therefore be noted before the call that checks the log.
void check_log(const log_reasons& reasons) {
    for (const std::string& line : host_take_log()) {
        bool explained = false;
        if (ends_with(line, "orvix~: cannot set frequency: number is not finite"))
            explained = reasons.extreme_number || reasons.bad_samplerate;
        else if (ends_with(line, "orvix~: cannot set frequency: sample rate is invalid"))
            explained = reasons.bad_samplerate;
        else if (ends_with(line, "orvix~: wavetable size must be a power of two"))
            explained = reasons.bad_size;
        else if (is_fall_back_line(line))
            // A selection that gives no table says so once: only a
            // request can make one, and every input may make requests.
            // Before the next rule: the line names the buffer, whatever
            // text its name holds.
            explained = true;
        else if (line.find("no attribute named ") != std::string::npos)
            explained = reasons.unknown_attribute;
        if (!explained) fuzz_fail("a log line nothing explains: " + line);
    }
}

// Tables ---------------------------------------------------------------------------

namespace {

// Every key in the cache with its table. Main thread.
std::vector<std::pair<symbol*, wavetable*>> cached_tables() {
    std::vector<std::pair<symbol*, wavetable*>> out;
    // Held over both the listing and the lookups, so the keys and tables belong together. The
    // returned pointers outlive the guard, so callers must use them before anything can change the
    // cache.
    cache_guard guard;
    if (!table_cache) return out;
    int32_t count = 0;
    symbol** keys = nullptr;
    if (hashtab_getkeys(table_cache, &count, &keys) != 0) fuzz_fail("cannot list the cache");
    for (int32_t k = 0; k < count; ++k) {
        // Starts null so that a key without a value reaches check_tables as null and is reported
        // there.
        void* value = nullptr;
        hashtab_lookup(table_cache, keys[k], &value);
        out.emplace_back(keys[k], static_cast<wavetable*>(value));
    }
    sysmem_freeptr(keys);
    return out;
}

}  // namespace

int64_t default_table_refcount() {
    const wavetable* t = table_peek(no_buffer_symbol());
    if (!t) fuzz_fail("the default table is gone");
    return t->refcount;
}

// instances must name every oscillator alive, since a missing one leaves its references
// unexplained. created counts the objects made since default_base was read, including those
// already freed.
void check_tables(const std::vector<oscillator*>& instances, int64_t default_base,
                  int64_t created) {
    symbol* none = no_buffer_symbol();
    const wavetable* default_table = table_peek(none);
    for (const auto& [key, t] : cached_tables()) {
        if (!t) fuzz_fail(std::string("the cache holds null under ") + key->s_name);
        if (t->size < 1 || t->mask != t->size - 1 || t->size_real != t->size)
            fuzz_fail(std::string("the table under ") + key->s_name + " has a bad size");
        // These are the points begin_call hands to the audio loops; they must agree with the
        // table's own fields, which the other checks read.
        const table_points* p = wavetable_current(t);
        if (p->points != t->points || p->size != t->size || p->mask != t->mask ||
            p->size_real != t->size_real)
            fuzz_fail(std::string("the table under ") + key->s_name +
                      " shows other points than those it plays");
        // An instance holds the reference it plays, the one of a binding
        // prepared for it and not taken yet, and during a crossfade the one
        // of the table it fades from.
        int64_t holders = 0;
        // The three tests are independent: an instance that plays, has prepared and fades from the
        // same key counts three times.
        for (oscillator* x : instances) {
            if (x->table_key == key) ++holders;
            const table_binding* b = shared_load(x->prepared, std::memory_order_acquire);
            if (b != nullptr && b->key == key) ++holders;
            const table_fade* f = shared_load(x->fade, std::memory_order_acquire);
            const table_binding* fading = f != nullptr ? shared_load(f->holding) : nullptr;
            if (fading != nullptr && fading->key == key) ++holders;
        }
        // For example, with a base of 3 and one created instance playing the default table, 3 + 1
        // + 1 = 5 is expected; once it is freed, 4. Any other table must have exactly its holders.
        const int64_t expected = key == none ? default_base + created + holders : holders;
        if (t->refcount != expected)
            fuzz_fail(std::string("the table under \"") + key->s_name + "\" counts " +
                      std::to_string(t->refcount) + " references, expected " +
                      std::to_string(expected));
    }
    for (const oscillator* x : instances) {
        // With a key, the table must be the very one cached under it. Without a key, null and the
        // default table are both accepted.
        if (x->table_key) {
            if (x->table != table_peek(x->table_key))
                fuzz_fail(std::string("an instance reads a table other than the one under ") +
                          x->table_key->s_name);
        } else if (x->table && x->table != default_table) {
            fuzz_fail("an instance without a key reads a table other than the default");
        }
    }
}

namespace {

// Largest |value| and |slope| of a table, or -1 for a point that is not finite.
std::pair<double, double> table_extent(const wavetable* t) {
    double largest_value = 0.0;
    double largest_slope = 0.0;
    for (int64_t i = 0; i < t->size; ++i) {
        // Points are stored as pairs, value then slope, and size counts pairs: entry 3 is at
        // indices 6 and 7.
        const double v = t->points[2 * i];
        const double slope = t->points[2 * i + 1];
        if (!std::isfinite(v) || !std::isfinite(slope)) return {-1.0, -1.0};
        largest_value = std::max(largest_value, std::fabs(v));
        largest_slope = std::max(largest_slope, std::fabs(slope));
    }
    return {largest_value, largest_slope};
}

}  // namespace

// Covers every cached table rather than the one being played, so it also holds while an instance
// fades between two. A largest value of 1.0 and a largest slope of 0.1 give 1.1. The result is
// negative when a cached table other than the default holds a point that is not finite.
double cached_points_bound() {
    // The default table never changes: measured once.
    static const std::pair<double, double> cosine = table_extent(table_peek(no_buffer_symbol()));
    double largest_value = cosine.first;
    double largest_slope = cosine.second;
    for (const auto& [key, t] : cached_tables()) {
        if (key == no_buffer_symbol()) continue;
        const auto [value, slope] = table_extent(t);
        if (value < 0.0) return -1.0;
        largest_value = std::max(largest_value, value);
        largest_slope = std::max(largest_slope, slope);
    }
    // A position's fraction is below 1 in magnitude; truncation toward zero
    // makes it negative for negative positions, which reads one slope beyond
    // a point.
    return largest_value + largest_slope;
}

// One input sample that is not finite excuses the whole vector; null entries in inputs are
// skipped. With an empty list the output is judged without any such excuse.
void check_output(oscillator* x, const std::vector<const double*>& inputs, int32_t vector_size,
                  double bound) {
    const double* out = host_outlet_vector(&x->header.z_ob, 0);
    if (!out) return;
    for (const double* in : inputs) {
        if (!in) continue;
        for (int32_t i = 0; i < vector_size; ++i)
            if (!std::isfinite(in[i])) return;  // a non-number in: the output may be too
    }
    // No limit can be drawn from points that are not finite, so nothing is checked, not even that
    // the output is finite.
    if (bound < 0.0) return;
    // Interpolating between two points stays between them, up to rounding.
    const double limit = bound * (1.0 + 1e-9) + 1e-300;
    for (int32_t i = 0; i < vector_size; ++i) {
        // Finiteness needs its own test because a NaN compares false with the limit. The tiny
        // absolute term in the limit keeps it above zero for a bound of 0.
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > limit) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "output sample %d is %.17g with finite inputs (points within %.17g)",
                          i, out[i], bound);
            fuzz_fail(text);
        }
    }
}

// The totals must be equal, so memory freed beyond the baseline fails too, shown as a negative
// difference.
void check_live_bytes(int64_t before) {
    const int64_t after = memory_live_bytes();
    if (after != before)
        fuzz_fail("the host holds " + std::to_string(after - before) +
                  " bytes more than before the input");
}

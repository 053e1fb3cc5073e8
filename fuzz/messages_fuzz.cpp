// Message and attribute sequences to orvix~ instances through the host, with
// audio vectors run between them: every selector, any atoms, buffers created,
// replaced and freed under the instances, signals at both inlets, audio on
// and off, and instances freed in any order.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "tables/wavetable.h"
#include "tests/support/signal_source.h"

namespace {

// The words that symbol atoms are drawn from: the two buffers op_buffer can make, names it never
// makes, the empty name, attribute names with their '@', and text that reads as a number.
const std::vector<const char*> symbol_names = {
    "wave", "other", "ghost", "", "buffer~", "orvix~", "set", "@frequency", "@phase",
    "@buffer", "@buffer_offset", "@buffer_sizeinsamps", "@nonesuch", "-", "1e3", "nan"};
// Both names are in symbol_names too, so messages can ask for buffers that come and go. The
// below(2) draws in op_buffer and step must match the length of this list.
const std::vector<const char*> buffer_names = {"wave", "other"};
const std::vector<const char*> selectors = {
    "float", "int", "set", "setall", "reset", "dspstate", "dsp64", "assist", "dblclick",
    "list", "bang", "anything", "frequency", "buffer"};
const std::vector<const char*> attribute_names = {
    "frequency", "phase", "buffer", "buffer_offset", "buffer_sizeinsamps", "nonesuch"};

constexpr size_t max_instances = 6;

// One orvix~ with the sources that feed it. The sources belong to this record: free_instance frees
// them with the instance.
struct instance {
    oscillator* x;
    object* source[2];     // signal sources at the inlets, or null
    // A source connected while audio runs is not live until the next op_dsp_on. Until then op_run
    // must not count it among the inputs that explain the outlet.
    bool source_live[2];   // connected before the last dsp on
    bool disabled;         // its routine leaves the outlet as it was
};

// What one input has built up, started afresh for each input. The reasons are only ever set, never
// cleared, so a cause noted in one step still explains a log line many steps later.
struct run_state {
    std::vector<instance> instances;
    // Counts creations and does not go down when an instance is freed, because check_tables
    // expects each creation to leave a lasting reference on the default table.
    int64_t created = 0;
    bool audio_on = false;
    int32_t chain_vector_size = 64;
    log_reasons reasons;
};

object* as_object(oscillator* x) { return &x->header.z_ob; }

std::vector<oscillator*> live(const run_state& s) {
    std::vector<oscillator*> out;
    for (const instance& i : s.instances) out.push_back(i.x);
    return out;
}

// Runs before the atoms are handed to the module, so that the reasons are in place when a line
// they explain is checked.
void note_symbols(run_state* s, const std::vector<atom>& atoms) {
    log_reasons_note(&s->reasons, atoms);
    for (const atom& a : atoms) {
        if (a.a_type != TYPE_SYMBOL || !a.a_w.w_sym) continue;
        const char* name = a.a_w.w_sym->s_name;
        if (name[0] != '@') continue;
        // A pair at creation; which ones name a real attribute is the host's
        // business, so any of them may explain a line.
        s->reasons.unknown_attribute = true;
        // The value that follows is not looked at: the name alone is enough to excuse a line about
        // the size.
        if (std::strcmp(name, "@buffer_sizeinsamps") == 0) s->reasons.bad_size = true;
    }
}

// Gives null and reads no byte when there are no instances. The pointer goes into the vector, so
// it is stale after op_new or free_instance changes the list.
instance* pick(run_state* s, fuzz_reader* r) {
    if (s->instances.empty()) return nullptr;
    return &s->instances[r->below(static_cast<uint32_t>(s->instances.size()))];
}

void free_source(instance* i, int inlet) {
    if (!i->source[inlet]) return;
    host_free_object(i->source[inlet]);
    i->source[inlet] = nullptr;
    i->source_live[inlet] = false;
}

// Frees the sources first, then the object they are connected to. The erase moves later entries
// down by one, so indexes and pointers taken earlier no longer hold.
void free_instance(run_state* s, size_t index) {
    instance& i = s->instances[index];
    free_source(&i, 0);
    free_source(&i, 1);
    host_free_object(as_object(i.x));
    s->instances.erase(s->instances.begin() + static_cast<std::ptrdiff_t>(index));
}

void op_new(run_state* s, fuzz_reader* r) {
    if (s->instances.size() >= max_instances) return;
    // Object atoms point at the oldest living instance, so the module is given a real object; for
    // the first instance the target is null.
    void* target = s->instances.empty() ? nullptr : as_object(s->instances[0].x);
    const std::vector<atom> args = r->atoms(10, symbol_names, target);
    note_symbols(s, args);
    object* x = host_new_object("orvix~", args);
    if (!x) fuzz_fail("orvix~ refused to be created");
    if (fuzz_tracing()) std::fprintf(stderr, "new %p%s\n", static_cast<void*>(x), atoms_text(args).c_str());
    ++s->created;
    s->instances.push_back(instance{reinterpret_cast<oscillator*>(x), {}, {}, false});
}

void op_send(run_state* s, fuzz_reader* r) {
    instance* i = pick(s, r);
    if (!i) return;
    const symbol* selector = r->name(selectors);
    // Inlet 1 is listed twice to be drawn more often; 2 and -1 are not inlets of the object, and
    // the call has to survive them.
    static const int64_t inlets[] = {0, 1, 1, 2, -1};
    const int64_t inlet = inlets[r->below(5)];
    const std::vector<atom> args = r->atoms(6, symbol_names, as_object(i->x));
    note_symbols(s, args);
    if (fuzz_tracing())
        std::fprintf(stderr, "send %p:%lld %s%s\n", static_cast<void*>(i->x),
                     static_cast<long long>(inlet), selector->s_name, atoms_text(args).c_str());
    host_send(as_object(i->x), inlet, selector->s_name, args);
}

// The first atom as the size setter reads it: an integer's low 32 bits.
bool size_accepted(const std::vector<atom>& args) {
    // Going through unsigned types keeps just the low 32 bits: 4294967360 (2^32 + 64) becomes 64
    // and is accepted, while 2^31 becomes the lowest negative int32 and is refused.
    const int32_t n = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(atom_getlong(args.empty() ? nullptr : &args[0]))));
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64, so
    // 96 is refused. Testing n > 0 first keeps n - 1 from overflowing at the lowest int32.
    return n == -1 || n == 0 || (n > 0 && (n & (n - 1)) == 0);
}

// Compares bits, so 0.0 and -0.0 differ, but takes any two NaNs as the same whatever their
// payload.
bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Sets one attribute, then holds the result code, the log lines and the value read back against
// each other.
void op_attr(run_state* s, fuzz_reader* r) {
    instance* i = pick(s, r);
    if (!i) return;
    const std::string name = r->name(attribute_names)->s_name;
    const std::vector<atom> args = r->atoms(4, symbol_names, as_object(i->x));
    note_symbols(s, args);
    // Compares the name itself, since the reader may give raw text instead of an entry from
    // attribute_names.
    const bool known = name == "frequency" || name == "phase" || name == "buffer" ||
                       name == "buffer_offset" || name == "buffer_sizeinsamps";
    if (!known) s->reasons.unknown_attribute = true;

    // Empties the log of earlier lines, so that those taken after the set come from this set
    // alone.
    check_log(s->reasons);
    const int64_t result = host_attr_set(as_object(i->x), name, args);
    if (fuzz_tracing())
        std::fprintf(stderr, "attr %p %s%s -> %lld\n", static_cast<void*>(i->x), name.c_str(),
                     atoms_text(args).c_str(), static_cast<long long>(result));
    std::vector<std::string> lines = host_take_log();
    // A selection the setter queued may say that it gives no table.
    std::erase_if(lines, [&](const std::string& line) {
        return name.starts_with("buffer") && is_fall_back_line(line);
    });

    if (name == "buffer_sizeinsamps") {
        // An accepted size must return 0 without the power-of-two line; a refused one must return
        // something else and log exactly that line. For 96, accepted is false, so result 0 or a
        // missing line fails.
        const bool accepted = size_accepted(args);
        const bool logged = lines.size() == 1 &&
                            lines[0].ends_with("orvix~: wavetable size must be a power of two");
        if (accepted != (result == 0) || accepted == logged)
            fuzz_fail("the size setter answered " + std::to_string(result) + " with " +
                      std::to_string(lines.size()) + " log lines for a size it should " +
                      (accepted ? "accept" : "refuse"));
        return;
    }
    log_reasons reasons = s->reasons;
    for (const std::string& line : lines) {
        // Only frequency may log from here on, and only these two lines. A line for any other name
        // fails, even for an unknown attribute.
        const bool ok = line.ends_with("cannot set frequency: number is not finite") ||
                        line.ends_with("cannot set frequency: sample rate is invalid");
        if (!ok || name != "frequency") fuzz_fail("setting " + name + " logged: " + line);
    }
    if (!lines.empty() && !reasons.extreme_number && !reasons.bad_samplerate)
        fuzz_fail("setting a usable frequency logged: " + lines[0]);
    // Without a value the setters keep what they hold; that is theirs to choose.
    if (name == "frequency" && !args.empty()) {
        // The value is read back whether or not the setter refused it: the attribute must show
        // what was given, NaN included, even when the set returned an error.
        std::vector<atom> value;
        host_attr_get(as_object(i->x), name, &value);
        const double given = atom_getfloat(&args[0]);
        if (value.size() != 1 || !same_double(atom_getfloat(&value[0]), given)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the frequency attribute reads back %.17g after %.17g (atom type %d)",
                          value.empty() ? 0.0 : atom_getfloat(&value[0]), given,
                          args[0].a_type);
            fuzz_fail(text);
        }
        if (result == 0 && !lines.empty()) fuzz_fail("the frequency setter logged and said 0");
        if (result == -1 && lines.empty()) fuzz_fail("the frequency setter refused silently");
    }
    if (name == "phase") {
        std::vector<atom> value;
        host_attr_get(as_object(i->x), name, &value);
        const double phase = value.empty() ? -1.0 : atom_getfloat(&value[0]);
        // Written as a negated range so that NaN fails as well; a missing value was turned into -1
        // above and fails too. Exactly 1 is out of range. This holds even when the set had no
        // value.
        if (!(phase >= 0.0 && phase < 1.0) || result != 0)
            fuzz_fail("the phase reads back " + std::to_string(phase) + " after a set");
    }
}

void op_buffer(fuzz_reader* r) {
    const std::string name = buffer_names[r->below(2)];
    // One draw in eight takes any integer cut to 32 bits, which may be zero, negative or huge; the
    // others give 1 to 3 channels.
    const int32_t channels = r->below(8) == 0 ? static_cast<int32_t>(r->integer())
                                              : static_cast<int32_t>(1 + r->below(3));
    // Either 513 frames or a product between 0 and 63 * 16 = 1008, so empty buffers occur and
    // three channels need at most 3024 samples.
    const size_t frames = r->below(4) == 0 ? 513 : r->below(64) * (1u + r->below(16));
    std::vector<float> samples;
    // For other channel counts the list stays empty, so a huge count costs no memory here.
    if (channels >= 1 && channels <= 3) {
        const float sign = (r->byte() & 1) ? -1.0f : 1.0f;
        // Below 16, each sample is a number from the input. Otherwise the samples are a wrapped
        // ramp of size 0 to 2 that costs no further bytes: with shape 20, sample 13 is 260 % 257 =
        // 3, giving 3 / 128.
        const uint8_t shape = r->byte();
        for (size_t k = 0; k < frames * static_cast<size_t>(channels); ++k)
            samples.push_back(shape < 16 ? static_cast<float>(r->number())
                                         : sign * static_cast<float>((k * shape) % 257) / 128.0f);
    }
    std::string error;
    const bool ok = host_buffer_set(name, channels, samples, &error);
    if (fuzz_tracing()) {
        std::fprintf(stderr, "buffer %s %d:", name.c_str(), channels);
        for (float v : samples) std::fprintf(stderr, " %g", static_cast<double>(v));
        std::fprintf(stderr, "\n");
    }
    // The channel count alone decides the answer expected: any count of at least 1 must be taken,
    // also with no samples.
    if (ok != (channels >= 1)) fuzz_fail("host_buffer_set answered " + std::to_string(ok) +
                                         " for " + std::to_string(channels) + " channels");
}

void op_dsp_on(run_state* s, fuzz_reader* r) {
    if (r->below(3) == 0) {
        static const double rates[] = {44100.0, 48000.0, 8000.0, 1.0, 96000.0, 22050.0};
        const double rate = r->below(4) == 0 ? r->number() : rates[r->below(6)];
        const float as_float = static_cast<float>(rate);
        // The test is on the rate narrowed to float, so a double just under 1 that rounds to 1.0f
        // counts as usable. The negated form also catches NaN.
        if (!(as_float >= 1.0f && as_float <= 1e7f)) s->reasons.bad_samplerate = true;
        host_set_samplerate(rate);
    }
    if (r->below(3) == 0) {
        static const int32_t sizes[] = {1, 2, 3, 7, 64, 128, 256};
        host_set_vector_size(sizes[r->below(7)]);
    }
    // Sources only feed instances and instances are never connected to each other, so there can be
    // no cycle to refuse.
    if (!host_dsp_on()) fuzz_fail("dsp on failed without a cycle");
    if (fuzz_tracing())
        std::fprintf(stderr, "dsp on at %.17g Hz, vector %d\n", host_samplerate(), host_vector_size());
    s->audio_on = true;
    // Kept from the moment the chain is built; op_run uses it as the length of the vectors it
    // reads.
    s->chain_vector_size = host_vector_size();
    for (instance& i : s->instances)
        for (int k = 0; k < 2; ++k) i.source_live[k] = i.source[k] != nullptr;
}

// Does nothing and reads no byte while audio is off. Otherwise it runs 1 to 3 vectors and judges
// the outlets as the last one left them.
void op_run(run_state* s, fuzz_reader* r) {
    if (!s->audio_on) return;
    const int64_t vectors = 1 + r->below(3);
    host_run_vectors(vectors);
    if (fuzz_tracing()) {
        std::fprintf(stderr, "run %lld\n", static_cast<long long>(vectors));
        for (const instance& i : s->instances) {
            const double* out = host_outlet_vector(as_object(i.x), 0);
            std::fprintf(stderr, "  %p frequency %.17g increment %.17g phase %.17g position %.17g table %d out", static_cast<void*>(i.x), i.x->frequency, i.x->increment, i.x->phase, i.x->position, i.x->table ? i.x->table->size : 0);
            for (int32_t k = 0; out && k < std::min(s->chain_vector_size, 8); ++k) std::fprintf(stderr, " %.17g", out[k]);
            for (int inlet = 0; inlet < 2; ++inlet) {
                const double* in = i.source_live[inlet] ? host_outlet_vector(i.source[inlet], 0) : nullptr;
                if (!in) continue;
                std::fprintf(stderr, " in%d", inlet);
                for (int32_t k = 0; k < std::min(s->chain_vector_size, 8); ++k) std::fprintf(stderr, " %.17g", in[k]);
            }
            std::fprintf(stderr, "\n");
        }
    }
    if (fuzz_skip_huge() && s->reasons.extreme_number) return;
    // At a host rate that is no usable rate (0 Hz, below 1 Hz, not a number)
    // the frequency signals have no meaning: outputs are not judged.
    if (s->reasons.bad_samplerate) return;
    // Taken after the run and once for all instances, since it covers every cached table.
    const double bound = cached_points_bound();
    for (instance& i : s->instances) {
        // The outlet may still hold samples from before it was disabled, which the present inputs
        // and tables do not explain.
        if (i.disabled) continue;
        std::vector<const double*> inputs;
        for (int k = 0; k < 2; ++k)
            if (i.source_live[k]) inputs.push_back(host_outlet_vector(i.source[k], 0));
        check_output(i.x, inputs, s->chain_vector_size, bound);
    }
}

// Gives an inlet a signal of 1 to 8 numbers. A source already there gets new samples and keeps its
// connection and live state; a new one is heard only after the next op_dsp_on.
void op_source(run_state* s, fuzz_reader* r) {
    instance* i = pick(s, r);
    if (!i) return;
    const int inlet = static_cast<int>(r->below(2));
    std::vector<double> samples;
    const size_t count = 1 + r->below(8);
    for (size_t k = 0; k < count; ++k) samples.push_back(r->number());
    for (double v : samples)
        if (number_is_extreme(v)) s->reasons.extreme_number = true;
    if (fuzz_tracing()) {
        std::fprintf(stderr, "source %p:%d", static_cast<void*>(i->x), inlet);
        for (double v : samples) std::fprintf(stderr, " %.17g", v);
        std::fprintf(stderr, "\n");
    }
    if (i->source[inlet]) {
        signal_source_set(i->source[inlet], samples);
        return;
    }
    // Stored before connecting, so that free_source finds it later.
    i->source[inlet] = signal_source_new(samples);
    if (!host_connect(i->source[inlet], 0, as_object(i->x), inlet))
        fuzz_fail("cannot connect a source to orvix~");
}

void op_assist(run_state* s, fuzz_reader* r) {
    instance* i = pick(s, r);
    if (!i) return;
    static const int64_t kinds[] = {1, 2, 0, 3, -1};
    static const int64_t indexes[] = {0, 1, 2, -1};
    const int64_t kind = r->below(8) == 0 ? r->integer() : kinds[r->below(5)];
    const int64_t index = r->below(8) == 0 ? r->integer() : indexes[r->below(4)];
    std::string text;
    if (!host_assist(as_object(i->x), kind, index, &text)) fuzz_fail("orvix~ has no assist");
    // Any kind and index outside the three cases below must give empty text, so out-of-range
    // queries are checked as strictly as real ones.
    const char* expected = "";
    if (kind == 1 && index == 0) expected = "(signal/float) Frequency";
    if (kind == 1 && index == 1) expected = "(signal/float) Phase (0-1)";
    if (kind == 2 && index == 0) expected = "(signal) Output";
    if (text != expected) fuzz_fail("assist " + std::to_string(kind) + " " +
                                    std::to_string(index) + " gave \"" + text + "\"");
}

void step(run_state* s, fuzz_reader* r) {
    // One byte picks the operation by its remainder: 45 % 20 = 5 sends a message. Sends and
    // attribute sets have three numbers each and so come up most; default is reached by 19 alone.
    switch (r->below(20)) {
    case 0: case 1: op_new(s, r); break;
    case 2:
        if (!s->instances.empty()) {
            const uint32_t k = r->below(static_cast<uint32_t>(s->instances.size()));
            if (fuzz_tracing()) std::fprintf(stderr, "free %p\n", static_cast<void*>(s->instances[k].x));
            free_instance(s, k);
        }
        break;
    case 3: case 4: case 5: op_send(s, r); break;
    case 6: case 7: case 8: op_attr(s, r); break;
    case 9: {
        instance* i = pick(s, r);
        if (i) {
            std::vector<atom> value;
            // The value is dropped: the read is made for its side effects, which the checks after
            // the step would see.
            host_attr_get(as_object(i->x), r->name(attribute_names)->s_name, &value);
        }
        break;
    }
    case 10: op_buffer(r); break;
    case 11: host_buffer_free(buffer_names[r->below(2)]); break;
    case 12: host_buffer_set_busy(buffer_names[r->below(2)], r->byte() & 1); break;
    case 13: op_dsp_on(s, r); break;
    case 14:
        if (fuzz_tracing()) std::fprintf(stderr, "dsp off\n");
        host_dsp_off();
        // The source_live flags may stay as they are: op_run returns early while audio is off, and
        // op_dsp_on works them out again.
        s->audio_on = false;
        break;
    case 15: case 16: op_run(s, r); break;
    case 17: op_source(s, r); break;
    case 18: {
        instance* i = pick(s, r);
        if (i) {
            i->disabled = r->byte() & 1;
            if (fuzz_tracing())
                std::fprintf(stderr, "disabled %p %d\n", static_cast<void*>(i->x), i->disabled);
            host_set_disabled(as_object(i->x), i->disabled);
        }
        break;
    }
    default:
        if (r->byte() & 1) {
            op_assist(s, r);
        } else {
            instance* i = pick(s, r);
            if (i) host_dblclick(as_object(i->x));
        }
        break;
    }
}

}  // namespace

// Plays the input as up to 64 operations on one run_state, checking log and tables after each,
// then tears down and compares with the start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_start start = fuzz_input_begin();

    fuzz_reader r{data, size};
    run_state s;
    for (int steps = 0; steps < 64 && !r.done(); ++steps) {
        step(&s, &r);
        // Gives the main thread its turn before the checks: it takes back table references the
        // audio thread gave up, which check_tables would otherwise count as extra, and lines
        // logged by deferred work reach check_log in the same step.
        host_idle();
        check_log(s.reasons);
        check_tables(live(s), start.default_refcount, s.created);
    }

    while (!s.instances.empty()) free_instance(&s, r.below(static_cast<uint32_t>(s.instances.size())));
    // Comes after the instances are freed, so an input that leaves audio on also tests freeing
    // them under a running chain.
    host_dsp_off();
    for (const char* name : buffer_names) {
        // An earlier step may have left the buffer busy, so the mark is cleared before the buffer
        // is freed.
        host_buffer_set_busy(name, false);
        host_buffer_free(name);
    }
    // Must come last: live bytes match the start only once instances, sources and buffers are
    // gone.
    fuzz_input_end(start, s.reasons, s.created);
    return 0;
}

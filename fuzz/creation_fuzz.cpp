// Creation atoms: any list of atoms to orvix~'s creation, sometimes with a
// buffer there to name, then a few vectors. The positional values are checked
// against the argument shapes the class documents.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "records/symbols.h"

namespace {

const std::vector<const char*> symbol_names = {
    "wave", "other", "", "@frequency", "@phase", "@buffer", "@buffer_offset",
    "@buffer_sizeinsamps", "@nonesuch", "@", "frequency", "1e3", "-"};

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool is_attribute_name(const atom& a) {
    return a.a_type == TYPE_SYMBOL && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@' &&
           a.a_w.w_sym->s_name[1] != '\0';
}

double attribute_float(object* x, const char* name) {
    std::vector<atom> value;
    if (!host_attr_get(x, name, &value) || value.empty()) fuzz_fail(std::string("no ") + name);
    return atom_getfloat(&value[0]);
}

// What the documented shapes make of the positional atoms: the frequency
// (when one is given) and whether a buffer name is chosen.
struct shape {
    bool has_frequency = false;
    double frequency = 0.0;
    symbol* name = nullptr;
};

shape read_shape(const std::vector<atom>& positional) {
    shape s;
    const size_t n = positional.size();
    size_t at = 0;
    auto is_symbol = [&](size_t k) { return positional[k].a_type == TYPE_SYMBOL; };
    // Frequency place: a name may come first.
    if (at < n && is_symbol(at)) s.name = positional[at++].a_w.w_sym;
    if (at < n) {
        s.has_frequency = true;
        s.frequency = atom_getfloat(&positional[at++]);
    }
    // Phase and offset places: while no name is chosen, a symbol here is it.
    for (int place = 0; place < 2; ++place) {
        if (!s.name) {
            if (at >= n) return s;
            if (is_symbol(at)) s.name = positional[at++].a_w.w_sym;
        }
        if (at < n) ++at;
    }
    // Name place: only a symbol.
    if (!s.name && at < n && is_symbol(at)) s.name = positional[at].a_w.w_sym;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_start start = fuzz_input_begin();
    fuzz_reader r{data, size};

    const uint8_t setup = r.byte();
    if (setup & 1) {
        std::vector<float> samples;
        const size_t count = (setup & 2) ? 513 : r.below(200);
        for (size_t k = 0; k < count; ++k)
            samples.push_back(static_cast<float>(k % 17) / 8.0f - 1.0f);
        host_buffer_set("wave", 1, samples);
    }
    if (setup & 4) host_set_vector_size(1 + static_cast<int32_t>(r.below(64)));

    const std::vector<atom> args = r.atoms(16, symbol_names, nullptr);
    log_reasons reasons;
    log_reasons_note(&reasons, args);
    size_t positional = 0;
    while (positional < args.size() && !is_attribute_name(args[positional])) ++positional;
    for (size_t k = positional; k < args.size(); ++k) {
        if (!is_attribute_name(args[k])) continue;
        reasons.unknown_attribute = true;
        if (std::strcmp(args[k].a_w.w_sym->s_name, "@buffer_sizeinsamps") == 0)
            reasons.bad_size = true;
    }

    object* x = host_new_object("orvix~", args);
    if (!x) fuzz_fail("orvix~ refused to be created");
    auto* osc = reinterpret_cast<oscillator*>(x);

    if (positional == args.size()) {
        // No attribute pairs: only the positional atoms decide.
        const shape expected = read_shape(
            std::vector<atom>(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(positional)));
        const double frequency = attribute_float(x, "frequency");
        if (!same_double(frequency, expected.has_frequency ? expected.frequency : 0.0))
            fuzz_fail("the frequency after creation is " + std::to_string(frequency));
        const double phase = attribute_float(x, "phase");
        if (!(phase >= 0.0 && phase < 1.0)) fuzz_fail("the phase is " + std::to_string(phase));
        std::vector<atom> buffer;
        host_attr_get(x, "buffer", &buffer);
        symbol* chosen = expected.name ? expected.name : no_buffer_symbol();
        if (buffer.size() != 1 || atom_getsym(&buffer[0]) != chosen)
            fuzz_fail(std::string("the buffer after creation is not ") + chosen->s_name);
    }
    check_log(reasons);
    check_tables({osc}, start.default_refcount, 1);

    if (!host_dsp_on()) fuzz_fail("dsp on failed");
    const int32_t vector_size = host_vector_size();
    const int64_t vectors = 1 + r.below(4);
    for (int64_t v = 0; v < vectors; ++v) {
        host_run_vectors(1);
        if (!(fuzz_skip_huge() && reasons.extreme_number))
            check_output(osc, {}, vector_size, cached_points_bound());
    }
    host_dsp_off();
    host_idle();
    check_log(reasons);
    check_tables({osc}, start.default_refcount, 1);

    host_free_object(x);
    host_buffer_free("wave");
    fuzz_input_end(start, reasons, 1);
    return 0;
}

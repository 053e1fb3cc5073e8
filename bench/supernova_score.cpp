// The oscillator bank as a non-real-time score for SuperCollider's
// supernova: a synth definition of one sine oscillator into bus 0, built here
// in its binary form, and the commands that start count of them in one
// parallel group, then end at the duration. Every number is big-endian.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace {

void put32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}
void put16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v & 0xff));
}
void put_float(std::string* out, float f) {
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof f);
    __builtin_memcpy(&bits, &f, sizeof bits);
    put32(out, bits);
}
void put_pstring(std::string* out, const std::string& s) {
    out->push_back(static_cast<char>(s.size()));
    *out += s;
}
// An OSC string: its bytes, then one to four zeros to a multiple of four.
void put_osc_string(std::string* out, const std::string& s) {
    *out += s;
    out->append(4 - s.size() % 4, '\0');
}

// A unit generator: class, rate (1 control, 2 audio), inputs as (unit,
// output) pairs with unit -1 for a constant, and its outputs' rates.
void put_ugen(std::string* out, const char* name, int8_t rate,
              const std::initializer_list<std::pair<int32_t, int32_t>>& inputs,
              const std::initializer_list<int8_t>& outputs) {
    put_pstring(out, name);
    out->push_back(static_cast<char>(rate));
    put32(out, static_cast<uint32_t>(inputs.size()));
    put32(out, static_cast<uint32_t>(outputs.size()));
    put16(out, 0);
    for (const auto& [unit, index] : inputs) {
        put32(out, static_cast<uint32_t>(unit));
        put32(out, static_cast<uint32_t>(index));
    }
    for (int8_t r : outputs) out->push_back(static_cast<char>(r));
}

// Control "freq" -> SinOsc.ar(freq, 0) -> Out.ar(0, ...).
std::string synth_definition(const std::string& name) {
    std::string d = "SCgf";
    put32(&d, 2);
    put16(&d, 1);
    put_pstring(&d, name);
    put32(&d, 1);  // constants: 0
    put_float(&d, 0.0f);
    put32(&d, 1);  // parameters: freq = 440
    put_float(&d, 440.0f);
    put32(&d, 1);
    put_pstring(&d, "freq");
    put32(&d, 0);
    put32(&d, 3);
    put_ugen(&d, "Control", 1, {}, {1});
    put_ugen(&d, "SinOsc", 2, {{0, 0}, {-1, 0}}, {2});
    put_ugen(&d, "Out", 2, {{-1, 0}, {1, 0}}, {});
    put16(&d, 0);  // variants
    return d;
}

struct osc_message {
    std::string tags = ",";
    std::string args;
    std::string address;

    explicit osc_message(const std::string& a) : address(a) {}
    osc_message& i(int32_t v) {
        tags += 'i';
        put32(&args, static_cast<uint32_t>(v));
        return *this;
    }
    osc_message& f(float v) {
        tags += 'f';
        put_float(&args, v);
        return *this;
    }
    osc_message& s(const std::string& v) {
        tags += 's';
        put_osc_string(&args, v);
        return *this;
    }
    osc_message& b(const std::string& v) {
        tags += 'b';
        put32(&args, static_cast<uint32_t>(v.size()));
        args += v;
        args.append((4 - v.size() % 4) % 4, '\0');
        return *this;
    }
    std::string bytes() const {
        std::string out;
        put_osc_string(&out, address);
        put_osc_string(&out, tags);
        return out + args;
    }
};

// One bundle at seconds, as the score holds it: its size, then the bundle.
std::string bundle(double seconds, const std::vector<osc_message>& messages) {
    std::string b;
    put_osc_string(&b, "#bundle");
    const auto whole = static_cast<uint32_t>(seconds);
    put32(&b, whole);
    put32(&b, static_cast<uint32_t>((seconds - whole) * 4294967296.0));
    for (const osc_message& m : messages) {
        const std::string bytes = m.bytes();
        put32(&b, static_cast<uint32_t>(bytes.size()));
        b += bytes;
    }
    std::string out;
    put32(&out, static_cast<uint32_t>(b.size()));
    return out + b;
}

}  // namespace

std::string supernova_bank_score(int32_t count, double seconds) {
    const std::string name = "bank_sine";
    std::string score = bundle(0.0, {osc_message("/d_recv").b(synth_definition(name))});
    std::vector<osc_message> start{osc_message("/p_new").i(2).i(0).i(0)};
    for (int32_t k = 0; k < count; ++k) {
        start.push_back(
            osc_message("/s_new").s(name).i(1000 + k).i(1).i(2).s("freq").f(100.0f + 7.0f * k));
    }
    score += bundle(0.0, start);
    return score + bundle(seconds, {osc_message("/c_set").i(0).i(0)});
}

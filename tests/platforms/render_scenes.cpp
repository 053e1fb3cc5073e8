// orvix_render_scenes: renders a few fixed patches through a module file, as
// raw samples, so that builds for different systems and processors can be
// compared sample for sample.
//
//   orvix_render_scenes MODULE OUTDIR
//
// Loads MODULE (orvix~.so or orvix~.dll) by file name, as the host loads any
// module, and writes OUTDIR/SCENE.f64 for every scene: the mono output,
// little-endian 64-bit floats. Every input signal and buffer is made with
// additions and multiplications only, so that only the module's own
// arithmetic and its cosine table can differ between builds.
// Exit status 0, or 1 when the module does not load or a step fails.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/embed.h"
#include "tests/support/signal_source.h"

namespace {

constexpr double samplerate = 44100.0;
constexpr int32_t vector_size = 64;

struct scene_failure {
    std::string what;
};

void check(bool ok, const std::string& what, const std::string& error = {}) {
    if (!ok) throw scene_failure{what + (error.empty() ? "" : ": " + error)};
}

// The scene's objects, destroyed when it ends.
std::vector<object*> made;

object* keep(object* x, const std::string& what, const std::string& error = {}) {
    check(x != nullptr, "new " + what, error);
    made.push_back(x);
    return x;
}

object* make(const std::string& class_name, const std::vector<atom>& args = {}) {
    std::string error;
    return keep(host_new_object(class_name, args, &error), class_name, error);
}

object* source(const std::vector<double>& samples) {
    return keep(signal_source_new(samples), "test.source~");
}

void connect(object* from, object* to, int32_t inlet) {
    std::string error;
    check(host_connect(from, 0, to, inlet, &error), "connect", error);
}

void send(object* x, const std::string& selector, const std::vector<atom>& args) {
    std::string error;
    check(host_send(x, 0, selector, args, &error), "send " + selector, error);
}

atom number(double v) {
    atom a{};
    atom_setfloat(&a, v);
    return a;
}

atom integer(int64_t v) {
    atom a{};
    atom_setlong(&a, v);
    return a;
}

atom name(const char* s) {
    atom a{};
    atom_setsym(&a, gensym(s));
    return a;
}

void buffer(const std::string& buffer_name, const std::vector<float>& samples) {
    std::string error;
    check(host_buffer_set(buffer_name, 1, samples, &error), "buffer " + buffer_name, error);
}

// The scene's output so far, vector by vector.
struct recording {
    object* out;
    std::vector<double> samples;
};

void render(recording* r, int64_t vectors) {
    for (int64_t v = 0; v < vectors; ++v) {
        host_run_vectors(1);
        const double* vector = host_outlet_vector(r->out, 0);
        check(vector != nullptr, "no output vector");
        r->samples.insert(r->samples.end(), vector, vector + vector_size);
    }
}

void dsp_on() {
    std::string error;
    check(host_dsp_on(&error), "dsp on", error);
}

// A ramp from `from` to `to` over n samples.
std::vector<double> ramp(double from, double to, int64_t n) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + (to - from) * i / n;
    return v;
}

// The shared cosine table at fixed frequencies, one of them negative and one
// past the Nyquist frequency, with phase offsets and a reset.
std::vector<double> scene_cosine() {
    object* osc = make("orvix~", {number(440.0)});
    recording r{osc, {}};
    dsp_on();
    render(&r, 200);
    send(osc, "float", {number(-1234.5)});
    render(&r, 100);
    std::string error;
    check(host_attr_set(osc, "phase", {number(0.3)}, &error) == 0, "phase", error);
    send(osc, "float", {number(30000.0)});
    render(&r, 100);
    send(osc, "reset", {number(0.125)});
    send(osc, "float", {number(12.25)});
    render(&r, 100);
    return r.samples;
}

// A frequency signal sweeping up and back through the audible range, and a
// phase number.
std::vector<double> scene_sweep() {
    const int64_t n = 300 * vector_size;
    std::vector<double> sweep = ramp(20.0, 18000.0, n);
    const std::vector<double> down = ramp(18000.0, -500.0, n);
    sweep.insert(sweep.end(), down.begin(), down.end());
    object* frequency = source(sweep);
    object* osc = make("orvix~", {number(0.0), number(0.25)});
    connect(frequency, osc, 0);
    recording r{osc, {}};
    dsp_on();
    render(&r, 600);
    return r.samples;
}

// Phase modulation: a slow oscillator's output, in turns, moves the phase of
// a second one.
std::vector<double> scene_phase_modulation() {
    object* rate = source({3.0});
    object* lfo = make("orvix~");
    object* carrier = make("orvix~", {number(330.0)});
    connect(rate, lfo, 0);
    connect(lfo, carrier, 1);
    recording r{carrier, {}};
    dsp_on();
    render(&r, 400);
    host_dsp_off();
    signal_source_set(rate, {7.0, 7.5});
    dsp_on();
    render(&r, 400);
    return r.samples;
}

// Wavetables from sample buffers selected while audio runs, a buffer
// refilled and selected again, and a window of a longer buffer.
std::vector<double> scene_wavetable() {
    buffer("wave", {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -0.5f});
    std::vector<float> shapes(2048);
    for (size_t i = 0; i < 1024; ++i) {
        const float t = static_cast<float>(i) / 1024.0f;  // one period of each shape
        shapes[i] = 4.0f * t * (1.0f - t) - 0.5f;          // a mellow parabola
        shapes[1024 + i] = 2.0f * t - 1.0f;                // a bright saw
    }
    buffer("shapes", shapes);
    object* osc = make("orvix~", {number(375.0)});
    recording r{osc, {}};
    dsp_on();
    render(&r, 75);
    send(osc, "float", {number(1500.0)});
    send(osc, "set", {name("wave"), integer(0), integer(8)});
    render(&r, 150);
    buffer("wave", {1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f});
    send(osc, "setall", {name("wave")});
    render(&r, 150);
    send(osc, "float", {number(220.0)});
    send(osc, "set", {name("shapes"), integer(1024), integer(1024)});
    render(&r, 150);
    send(osc, "set", {name("shapes"), integer(0), integer(1024)});
    render(&r, 150);
    return r.samples;
}

// Phase-driven lookup: at frequency 0 the table is read at the phase signal
// alone, then the same phase advanced by a frequency.
std::vector<double> scene_phase_lookup() {
    std::vector<double> phase = ramp(0.0, 1.0, 997);
    const std::vector<double> fast = ramp(-2.0, 3.5, 211);
    phase.insert(phase.end(), fast.begin(), fast.end());
    object* phase_signal = source(phase);
    object* lookup = make("orvix~", {number(0.0)});
    connect(phase_signal, lookup, 1);
    recording r{lookup, {}};
    dsp_on();
    render(&r, 200);
    send(lookup, "float", {number(55.0)});
    render(&r, 200);
    send(lookup, "set", {name("shapes"), integer(1024), integer(1024)});
    render(&r, 200);
    return r.samples;
}

struct scene {
    const char* name;
    std::vector<double> (*run)();
};

const scene scenes[] = {
    {"cosine", scene_cosine},
    {"sweep", scene_sweep},
    {"phase_modulation", scene_phase_modulation},
    {"wavetable", scene_wavetable},
    {"phase_lookup", scene_phase_lookup},
};

bool write_raw(const std::string& path, const std::vector<double>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> bytes(samples.size() * 8);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint64_t bits = 0;
        std::memcpy(&bits, &samples[i], 8);
        for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvix_render_scenes MODULE OUTDIR\n");
        return 2;
    }
    const std::string module = argv[1];
    const std::string folder = argv[2];
    host_options options{};
    options.samplerate = samplerate;
    options.vector_size = vector_size;
    host_init(options);
    std::string error;
    if (!host_load_module(module, &error)) {
        std::fprintf(stderr, "orvix_render_scenes: cannot load %s: %s\n", module.c_str(),
                     error.c_str());
        host_quit();
        return 1;
    }
    signal_source_register();
    int status = 0;
    for (const scene& s : scenes) {
        try {
            const std::vector<double> samples = s.run();
            const std::string path = folder + "/" + s.name + ".f64";
            if (!write_raw(path, samples)) throw scene_failure{"cannot write " + path};
            std::printf("%s: %zu samples\n", s.name, samples.size());
        } catch (const scene_failure& f) {
            std::fprintf(stderr, "orvix_render_scenes: %s: %s\n", s.name, f.what.c_str());
            status = 1;
        }
        host_dsp_off();
        for (object* x : made) host_free_object(x);
        made.clear();
    }
    host_quit();
    return status;
}

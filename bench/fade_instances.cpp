// The instances the crossfade figures compare.
#include "bench/fade_instances.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "host/embed.h"
#include "object/routines.h"
#include "records/fade.h"

namespace {

// Makes two cosine buffers and three oscillators that all end on the second one, differing only in
// their crossfade. Which state an oscillator reaches depends on whether its crossfade is set
// before or after it binds to the new table, so the order of the steps must be kept.
constexpr int32_t vector_size = 64;

bool make_cosine_buffer(const char* name, int32_t n, std::string* error) {
    std::vector<float> cosine(n);
    // One full turn over n points: with n = 16384, point 4096 is at 0.25 turns, where the cosine
    // is 0. The turn's end, which would repeat point 0, is not stored.
    for (int32_t i = 0; i < n; ++i) {
        const double turns = static_cast<double>(i) / n;
        cosine[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * turns));
    }
    return host_buffer_set(name, 1, cosine, error);
}

// Selects the whole buffer name; x binds to it at the call that follows.
bool select_and_bind(oscillator* x, const char* name, int32_t n, std::string* error) {
    atom args[3];
    atom_setsym(&args[0], gensym(name));
    atom_setlong(&args[1], 0);
    atom_setlong(&args[2], n);
    if (!host_send(reinterpret_cast<object*>(x), 0, "set", std::vector<atom>(args, args + 3),
                   error)) {
        return false;
    }
    host_idle();
    std::vector<double> out(vector_size);
    double* outs[1] = {out.data()};
    perform_scalar(x, nullptr, nullptr, 0, outs, 1, vector_size, 0, nullptr);
    return true;
}

}  // namespace

bool make_fade_instances(int32_t table_size, fade_instances* out, std::string* error,
                         int32_t old_size) {
    if (old_size <= 0) old_size = table_size;
    if (!make_cosine_buffer("bench_old", old_size, error) ||
        !make_cosine_buffer("bench_new", table_size, error)) {
        return false;
    }
    for (oscillator** slot : {&out->steady, &out->ready, &out->fading}) {
        object* o = host_new_object("orvix~", {}, error);
        if (o == nullptr) return false;
        *slot = reinterpret_cast<oscillator*>(o);
    }
    if (!host_dsp_on(error)) return false;
    if (!select_and_bind(out->fading, "bench_old", old_size, error)) return false;
    // Set between the two bindings: the first one happens without a crossfade, and the one to
    // bench_new starts the fade away from bench_old.
    object_attr_setfloat(out->fading, gensym("crossfade"), 1000.0);
    for (oscillator* x : {out->steady, out->ready, out->fading}) {
        if (!select_and_bind(x, "bench_new", table_size, error)) return false;
    }
    // After its binding: the record is there, no fade runs.
    object_attr_setfloat(out->ready, gensym("crossfade"), 1000.0);
    // The fade record exists once a crossfade is set, so holding is what tells a running fade from
    // an idle one.
    table_fade* f = out->fading->fade;
    if (f == nullptr || f->holding == nullptr || out->ready->fade == nullptr) {
        *error = "the fade did not start";
        return false;
    }
    f->length = INT64_MAX / 2;  // never ends
    return true;
}

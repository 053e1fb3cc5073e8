// "sig~": fills its outlet with one value.
#include "runner/sig.h"

#include <atomic>

#include "host/host.h"
#include "runner/signal_class.h"

namespace {

struct sig {
    signal_object header;
    double value;  // written on the main thread, read once a vector on the audio thread
};

host_class* sig_class = nullptr;

double load_value(const sig* x) {
    return std::atomic_ref<double>(const_cast<double&>(x->value)).load(std::memory_order_relaxed);
}

// The vector filled with value.
[[gnu::always_inline]] inline void fill_loop(double* out, int32_t count, double value) {
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i) out[i] = value;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void fill_avx(double* out, int32_t count, double value) {
    fill_loop(out, count, value);
}
#endif

using fill_form = void (*)(double*, int32_t, double);

void fill_plain(double* out, int32_t count, double value) { fill_loop(out, count, value); }

// Four doubles a store where the processor has AVX, chosen once, as the
// host chooses its sums.
fill_form chosen_fill() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();  // this may run before the library's other constructors
    if (__builtin_cpu_supports("avx")) return fill_avx;
#endif
    return fill_plain;
}

const fill_form fill = chosen_fill();

void sig_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t,
                 int32_t count, int64_t, void*) {
    sig* x = static_cast<sig*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    const double value = load_value(x);
    fill(outs[0], count, value);
}

void sig_dsp64(void* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, sig_perform, 0, nullptr);
}

void* sig_new(symbol*, int64_t count, atom* atoms) {
    sig* x = runner_signal_new<sig>(sig_class, sig_check_atoms, count, atoms, 0, 1);
    if (x && count > 0) x->value = atom_getfloat(&atoms[0]);
    return x;
}

}  // namespace

void sig_register() {
    sig_class = runner_signal_class("sig~", reinterpret_cast<method>(sig_new), sizeof(sig),
                                    reinterpret_cast<method>(sig_dsp64));
    runner_add_number_messages<runner_set_number<sig, &sig::value>>(sig_class);
}

bool sig_check_atoms(const std::vector<atom>& atoms, std::string* error) {
    return runner_one_number("sig~", "its value", atoms, error);
}

// "sig~": fills its outlet with one value.
#include "runner/sig.h"

#include <atomic>

#include "host/host.h"

namespace {

struct sig {
    signal_object header;
    double value;  // written on the main thread, read once a vector on the audio thread
};

host_class* sig_class = nullptr;

double load_value(const sig* x) {
    return std::atomic_ref<double>(const_cast<double&>(x->value)).load(std::memory_order_relaxed);
}

void sig_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t,
                 int32_t count, int64_t, void*) {
    sig* x = static_cast<sig*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    const double value = load_value(x);
    double* out = outs[0];
    for (int32_t i = 0; i < count; ++i) out[i] = value;
}

void sig_dsp64(void* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, sig_perform, 0, nullptr);
}

void sig_float(void* self, double value) {
    sig* x = static_cast<sig*>(self);
    std::atomic_ref<double>(x->value).store(value, std::memory_order_relaxed);
}

void sig_int(void* self, int64_t value) { sig_float(self, static_cast<double>(value)); }

void* sig_new(symbol*, int64_t count, atom* atoms) {
    std::string error;
    if (!sig_check_atoms(std::vector<atom>(atoms, atoms + count), &error)) return nullptr;
    sig* x = static_cast<sig*>(object_alloc(sig_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    if (count > 0) x->value = atom_getfloat(&atoms[0]);
    return x;
}

void sig_free(void* x) { z_dsp_free(static_cast<signal_object*>(x)); }

}  // namespace

void sig_register() {
    sig_class = class_new("sig~", reinterpret_cast<method>(sig_new),
                          reinterpret_cast<method>(sig_free), sizeof(sig), nullptr, TYPE_ANY_LIST,
                          TYPE_NONE);
    class_addmethod(sig_class, reinterpret_cast<method>(sig_float), "float", TYPE_FLOAT,
                    TYPE_NONE);
    class_addmethod(sig_class, reinterpret_cast<method>(sig_int), "int", TYPE_INTEGER, TYPE_NONE);
    class_addmethod(sig_class, reinterpret_cast<method>(sig_dsp64), "dsp64", TYPE_HOST_ONLY,
                    TYPE_NONE);
    class_dspinit(sig_class);
    class_register(common_symbols_gettable()->patch, sig_class);
}

bool sig_check_atoms(const std::vector<atom>& atoms, std::string* error) {
    if (atoms.empty()) return true;
    if (atoms.size() > 1 || (atoms[0].a_type != TYPE_INTEGER && atoms[0].a_type != TYPE_FLOAT)) {
        *error = "sig~ takes one number, its value";
        return false;
    }
    return true;
}

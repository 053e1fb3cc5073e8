// "test.probe~": a small signal class for the host's own tests, registered
// through the class interface as a module would.
//
// Creation: [SIGNAL_INLETS] (default 1), then @attribute pairs. One signal
// outlet, then one message outlet. Each vector its outlet carries the sum of
// its inlets plus the attribute "offset". It records what the host tells it.
//
// "test.intonly" has a single "int" method and no signal; it shows number
// conversion. Both classes live for the whole process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "host/embed.h"
#include "tests/support/atoms.h"

struct probe {
    signal_object header;
    double offset;          // attribute "offset", float64, the host's own setter
    int64_t count;          // attribute "count", atom_long, the host's own setter
    symbol* name;           // attribute "name", symbol, the host's own setter
    double gain;            // attribute "gain", custom setter: refuses negatives
    int64_t gain_calls;     // setter calls, with their last count
    int64_t gain_last_count;
    // Messages: the last values and inlet.
    double last_float;
    int64_t last_inlet;
    symbol* set_name;
    int64_t set_number;
    double set_real;
    int64_t set_calls;
    // Chain: what "dsp64" and "dspstate" were given.
    int16_t connected[8];
    int32_t connected_count;
    double dsp_rate;
    int32_t dsp_vector;
    int32_t dsp64_calls;
    int32_t dspstate_last;
    int32_t dspstate_calls;
    int64_t performed;  // audio thread; read once audio is stopped
};

// Registers a signal class that has a constructor, a destructor and "dsp64"
// only, as the threads tests' small classes are.
inline host_class* register_dsp_class(const char* name, method constructor, method destructor,
                                      int64_t record_size, method dsp64) {
    host_class* c =
        class_new(name, constructor, destructor, record_size, nullptr, TYPE_ANY_LIST, TYPE_NONE);
    class_addmethod(c, dsp64, "dsp64", TYPE_HOST_ONLY, TYPE_NONE);
    class_dspinit(c);
    class_register(common_symbols_gettable()->patch, c);
    return c;
}

namespace probe_detail {

inline host_class*& probe_class() {
    static host_class* c = nullptr;
    return c;
}

inline host_class*& intonly_class() {
    static host_class* c = nullptr;
    return c;
}

inline std::vector<object*>& dsp_order() {
    static std::vector<object*> order;
    return order;
}

inline int64_t& intonly_value() {
    static int64_t v = 0;
    return v;
}

inline void* probe_new(symbol*, int64_t count, atom* atoms) {
    auto* x = static_cast<probe*>(object_alloc(probe_class()));
    if (!x) return nullptr;
    int64_t n = attr_args_offset(static_cast<int16_t>(count), atoms);
    int64_t inlets = n > 0 ? atom_getlong(atoms) : 1;
    if (inlets < 0) return nullptr;  // tests of a failing constructor
    z_dsp_setup(&x->header, inlets);
    outlet_new(x, "signal");
    outlet_new(x, nullptr);
    attr_args_process(x, static_cast<int16_t>(count), atoms);
    return x;
}

inline void probe_free(probe* x) { z_dsp_free(&x->header); }

inline void probe_float(probe* x, double value) {
    x->last_float = value;
    x->last_inlet = proxy_getinlet(&x->header.z_ob);
}

inline void probe_set(probe* x, symbol* name, int64_t number, double real) {
    x->set_name = name;
    x->set_number = number;
    x->set_real = real;
    ++x->set_calls;
}

inline int64_t probe_gain_set(probe* x, attribute*, int64_t count, atom* atoms) {
    ++x->gain_calls;
    x->gain_last_count = count;
    if (count < 1) return 0;
    double g = atom_getfloat(atoms);
    if (g < 0) {
        object_error(x, "gain must not be negative");
        return -1;
    }
    x->gain = g;
    return 0;
}

inline void probe_perform(void* self, dsp_chain*, double** ins, int32_t in_count, double** outs,
                          int32_t, int32_t n, int64_t, void*) {
    auto* x = static_cast<probe*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    double offset = std::atomic_ref<double>(x->offset).load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) {
        double sum = offset;
        for (int32_t k = 0; k < in_count; ++k) sum += ins[k][i];
        outs[0][i] = sum;
    }
    std::atomic_ref<int64_t>(x->performed).fetch_add(1, std::memory_order_relaxed);
}

inline void probe_dsp64(probe* x, dsp_chain* chain, int16_t* connected, double rate,
                        int32_t vector_size, int64_t) {
    dsp_order().push_back(&x->header.z_ob);
    x->connected_count = std::min<int32_t>(host_signal_inlet_count(&x->header.z_ob), 8);
    std::copy(connected, connected + x->connected_count, x->connected);
    x->dsp_rate = rate;
    x->dsp_vector = vector_size;
    ++x->dsp64_calls;
    dsp_add64(chain, x, probe_perform, 0, nullptr);
}

inline void probe_dspstate(probe* x, int32_t state) {
    x->dspstate_last = state;
    ++x->dspstate_calls;
}

inline void probe_assist(probe*, void*, int64_t kind, int64_t index, char* text) {
    if (kind == ASSIST_INLET && index == 0) snprintf_zero(text, ASSIST_TEXT_CAPACITY, "(signal) In");
}

inline void* intonly_new(symbol*, int64_t, atom*) { return object_alloc(intonly_class()); }

inline void intonly_int(object*, int64_t value) { intonly_value() = value; }

template <class F>
method as_method(F f) {
    return reinterpret_cast<method>(f);
}

inline void add_attribute(host_class* c, const char* name, const char* type, int64_t offset) {
    class_addattr(c, attr_offset_new(name, gensym(type), 0, nullptr, nullptr, offset));
}

inline void register_classes() {
    if (probe_class()) return;
    host_class* c = class_new("test.probe~", as_method(probe_new), as_method(probe_free),
                              sizeof(probe), nullptr, TYPE_ANY_LIST, TYPE_NONE);
    class_addmethod(c, as_method(probe_float), "float", TYPE_FLOAT, TYPE_NONE);
    class_addmethod(c, as_method(probe_set), "set", TYPE_OPTIONAL_SYMBOL, TYPE_OPTIONAL_INTEGER,
                    TYPE_OPTIONAL_FLOAT, TYPE_NONE);
    class_addmethod(c, as_method(probe_dsp64), "dsp64", TYPE_HOST_ONLY, TYPE_NONE);
    class_addmethod(c, as_method(probe_dspstate), "dspstate", TYPE_HOST_ONLY, TYPE_NONE);
    class_addmethod(c, as_method(probe_assist), "assist", TYPE_HOST_ONLY, TYPE_NONE);
    add_attribute(c, "offset", "float64", offsetof(probe, offset));
    add_attribute(c, "count", "atom_long", offsetof(probe, count));
    add_attribute(c, "name", "symbol", offsetof(probe, name));
    add_attribute(c, "gain", "float64", offsetof(probe, gain));
    object_method_imp(class_attr_get(c, gensym("gain")), gensym("setmethod"), gensym("set"),
                      reinterpret_cast<void*>(probe_gain_set), nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
    class_dspinit(c);
    class_register(common_symbols_gettable()->patch, c);
    probe_class() = c;

    host_class* i = class_new("test.intonly", as_method(intonly_new), nullptr, sizeof(object),
                              nullptr, TYPE_ANY_LIST, TYPE_NONE);
    class_addmethod(i, as_method(intonly_int), "int", TYPE_INTEGER, TYPE_NONE);
    class_register(common_symbols_gettable()->patch, i);
    intonly_class() = i;
}

}  // namespace probe_detail

inline host_options quiet_options() {
    host_options options;
    options.log_to_stderr = false;
    return options;
}

// A started host with the test classes; quits after each test.
class host_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        host_init(quiet_options());
        probe_detail::register_classes();
        probe_detail::dsp_order().clear();
    }
    void TearDown() override { host_quit(); }

    probe* new_probe(const std::vector<atom>& args = {}) {
        std::string error;
        object* x = host_new_object("test.probe~", args, &error);
        EXPECT_NE(x, nullptr) << error;
        return reinterpret_cast<probe*>(x);
    }

    static object* as_object(probe* x) { return &x->header.z_ob; }

    static std::vector<double> outlet(probe* x) {
        const double* v = host_outlet_vector(as_object(x), 0);
        if (!v) return {};
        return std::vector<double>(v, v + host_vector_size());
    }
};

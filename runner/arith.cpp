// "*~" and "+~": one record and one routine shape for both, told apart by
// the operation the class was registered with.
#include "runner/arith.h"

#include <atomic>

#include "host/host.h"
#include "runner/signal_class.h"

namespace {

// Combines two operands sample by sample into one outlet. arith_register makes one host class per
// operation; arith_new sets the right number, arith_dsp64 turns the inlet connections into flags,
// and arith_perform picks its loop by them. arith_float may store a number while arith_perform
// runs, so both use relaxed atomics on `numbers`.
struct arith {
    signal_object header;
    // Written on the main thread, read once a vector on the audio thread.
    double numbers[2];
};

host_class* multiply_class = nullptr;
host_class* add_class = nullptr;

// Which inlets a signal reaches, as the perform flags.
constexpr int64_t left_signal = 1;
constexpr int64_t right_signal = 2;

double load_number(arith* x, int inlet) {
    return std::atomic_ref<double>(x->numbers[inlet]).load(std::memory_order_relaxed);
}

struct multiply {
    static double apply(double a, double b) { return a * b; }
};
struct add {
    static double apply(double a, double b) { return a + b; }
};

// Each sample is read before the same index is written, so an outlet vector
// that shares memory with an inlet's is fine.
template <class op>
void arith_perform(void* self, dsp_chain*, double** ins, int32_t in_count, double** outs,
                   int32_t, int32_t count, int64_t flags, void*) {
    arith* x = static_cast<arith*>(self);
    if (std::atomic_ref<int32_t>(x->header.z_disabled).load(std::memory_order_relaxed)) return;
    double* out = outs[0];
    // Null means that this operand comes from its number. The in_count test keeps ins from being
    // read past its end. With flags 1, left points at ins[0] and right is null, so the second loop
    // runs.
    const double* left = (flags & left_signal) && in_count > 0 ? ins[0] : nullptr;
    const double* right = (flags & right_signal) && in_count > 1 ? ins[1] : nullptr;
    // Loaded once, so a number that changes during the call takes effect at the next vector.
    const double a = load_number(x, 0);
    const double b = load_number(x, 1);
    if (left && right) {
        for (int32_t i = 0; i < count; ++i) out[i] = op::apply(left[i], right[i]);
    } else if (left) {
        for (int32_t i = 0; i < count; ++i) out[i] = op::apply(left[i], b);
    } else if (right) {
        for (int32_t i = 0; i < count; ++i) out[i] = op::apply(a, right[i]);
    } else {
        // Neither operand varies within the vector, so one result fills it: 3 and 0.5 under
        // multiply write 1.5 throughout.
        const double value = op::apply(a, b);
        for (int32_t i = 0; i < count; ++i) out[i] = value;
    }
}

template <class op>
void arith_dsp64(void* x, dsp_chain* chain, int16_t* connected, double, int32_t, int64_t) {
    // A null `connected` counts as no signals. Both inlets connected give 1 | 2 = 3.
    const int64_t flags = (connected && connected[0] ? left_signal : 0) |
                          (connected && connected[1] ? right_signal : 0);
    dsp_add64(chain, x, arith_perform<op>, flags, nullptr);
}

void arith_float(void* self, double value) {
    arith* x = static_cast<arith*>(self);
    // Any inlet but 1 maps to 0, which keeps the index within `numbers`.
    const int inlet = proxy_getinlet(static_cast<object*>(self)) == 1 ? 1 : 0;
    std::atomic_ref<double>(x->numbers[inlet]).store(value, std::memory_order_relaxed);
}

// cls is the address of the class pointer, not its value: register_one names this function before
// the class exists, and *cls is read only when an object is created.
template <host_class** cls>
void* arith_new(symbol* name, int64_t count, atom* atoms) {
    const auto check = [name](const std::vector<atom>& a, std::string* error) {
        return arith_check_atoms(name ? name->s_name : "", a, error);
    };
    arith* x = runner_signal_new<arith>(*cls, check, count, atoms, 2, 1);
    // atoms[0] exists only when count is above 0; without it the right number stays as allocated.
    if (x && count > 0) x->numbers[1] = atom_getfloat(&atoms[0]);
    return x;
}

template <class op, host_class** cls>
void register_one(const char* name) {
    *cls = runner_signal_class(name, reinterpret_cast<method>(arith_new<cls>), sizeof(arith),
                               reinterpret_cast<method>(arith_dsp64<op>));
    runner_add_number_messages<arith_float>(*cls);
}

}  // namespace

void arith_register() {
    register_one<multiply, &multiply_class>("*~");
    register_one<add, &add_class>("+~");
}

bool arith_check_atoms(const std::string& class_name, const std::vector<atom>& atoms,
                       std::string* error) {
    return runner_one_number(class_name, "its right inlet's value", atoms, error);
}

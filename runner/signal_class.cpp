/*
 * Builds a signal class for the host and checks creation atoms. The destructor, "dsp64" and the
 * DSP set-up are attached before the class is registered in the patch namespace; the caller adds
 * further messages to the returned class. The check writes error only when it refuses.
 */
#include "runner/signal_class.h"

namespace {

// The cast needs signal_object to sit at the very start of every record.
void signal_free(void* x) { z_dsp_free(static_cast<signal_object*>(x)); }

}  // namespace

host_class* runner_signal_class(const char* name, method constructor, int64_t record_size,
                                method dsp64) {
    host_class* c = class_new(name, constructor, reinterpret_cast<method>(signal_free),
                              record_size, nullptr, TYPE_ANY_LIST, TYPE_NONE);
    class_addmethod(c, dsp64, "dsp64", TYPE_HOST_ONLY, TYPE_NONE);
    class_dspinit(c);
    class_register(common_symbols_gettable()->patch, c);
    return c;
}

bool runner_one_number(const std::string& class_name, const char* what,
                       const std::vector<atom>& atoms, std::string* error) {
    if (atoms.empty()) return true;
    if (atoms.size() > 1 || (atoms[0].a_type != TYPE_INTEGER && atoms[0].a_type != TYPE_FLOAT)) {
        *error = class_name + " takes one number, " + what;
        return false;
    }
    return true;
}

// Top layer: the module entry. Defines the class "orvix~" with its messages and
// attributes, fills the module globals and sets up the shared table cache.
// Main thread, once, before any instance exists.
#include "object/module.h"

#include <cstddef>

#include "object/assist.h"
#include "object/lifecycle.h"
#include "object/modes.h"
#include "object/param_messages.h"
#include "object/setup.h"
#include "records/symbols.h"
#include "tables/binding.h"
#include "tables/cache.h"
#include "tables/selection.h"

namespace {

// The host calls every routine back in the form its type codes give.
template <class F>
method as_method(F* routine) {
    return reinterpret_cast<method>(routine);
}

// Variadic type-code lists are read back as int.
constexpr int code(type_code c) { return static_cast<int>(c); }
constexpr int end_of_codes = code(TYPE_NONE);

// Hides "int" from the message list the host shows; a class without a method
// table or without the entry simply keeps it visible.
void mark_int_undocumented(host_class* c) {
    void* methods = class_extra_lookup(c, gensym("methods"));
    if (!methods) return;
    void* entry = nullptr;
    hashtab_lookup(static_cast<hashtab*>(methods), gensym("int"), &entry);
    if (!entry) return;
    object_addattr_parse(entry, "undocumented", common_syms->long_type, 0, "1");
}

void add_attribute(host_class* c, const char* name, const char* type, const char* label,
                   method setter, std::size_t offset) {
    class_addattr(c, attr_offset_new(name, gensym(type), 0, nullptr, nullptr,
                                     static_cast<int64_t>(offset)));
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", gensym_tr(label));
    attribute* attr = class_attr_get(c, gensym(name));
    // A null getter leaves reading to the host, which reads the field itself.
    object_method_imp(attr, gensym("setmethod"), gensym("get"), nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr);
    object_method_imp(attr, gensym("setmethod"), gensym("set"), reinterpret_cast<void*>(setter),
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void ext_main(void*) {
    host_class* c = class_new("orvix~", as_method(osc_new), as_method(osc_free),
                              static_cast<int64_t>(sizeof(oscillator)), nullptr,
                              code(TYPE_ANY_LIST), end_of_codes);
    if (!c) return;  // nothing could be registered
    common_syms = common_symbols_gettable();

    class_addmethod(c, as_method(osc_float), "float", code(TYPE_FLOAT), end_of_codes);
    class_addmethod(c, as_method(osc_int), "int", code(TYPE_INTEGER), end_of_codes);
    mark_int_undocumented(c);
    class_addmethod(c, as_method(osc_set), "set", code(TYPE_OPTIONAL_SYMBOL),
                    code(TYPE_OPTIONAL_INTEGER), code(TYPE_OPTIONAL_INTEGER), end_of_codes);
    class_addmethod(c, as_method(osc_setall), "setall", code(TYPE_OPTIONAL_SYMBOL),
                    end_of_codes);
    class_addmethod(c, as_method(osc_dspstate), "dspstate", code(TYPE_HOST_ONLY), end_of_codes);
    class_addmethod(c, as_method(osc_dsp64), "dsp64", code(TYPE_HOST_ONLY), end_of_codes);
    class_addmethod(c, as_method(osc_assist), "assist", code(TYPE_HOST_ONLY), end_of_codes);
    class_addmethod(c, as_method(osc_dblclick), "dblclick", code(TYPE_HOST_ONLY), end_of_codes);
    class_addmethod(c, as_method(osc_reset), "reset", code(TYPE_OPTIONAL_FLOAT), end_of_codes);

    add_attribute(c, "frequency", "float64", "Oscillator frequency",
                  as_method(frequency_attr_set), offsetof(oscillator, frequency));
    add_attribute(c, "phase", "float64", "Phase offset", as_method(phase_attr_set),
                  offsetof(oscillator, phase));
    add_attribute(c, "buffer", "symbol", "External buffer~", as_method(buffer_attr_set),
                  offsetof(oscillator, buffer));
    add_attribute(c, "buffer_offset", "atom_long", "Offset into buffer~",
                  as_method(buffer_offset_attr_set), offsetof(oscillator, buffer_offset));
    add_attribute(c, "buffer_sizeinsamps", "atom_long", "buffer~ size override",
                  as_method(buffer_sizeinsamps_attr_set),
                  offsetof(oscillator, buffer_sizeinsamps));
    // The menu offers the usual sizes; the setter decides what is accepted.
    class_attr_addattr_parse(c, "buffer_sizeinsamps", "style", gensym("symbol"), 0, "enum");
    class_attr_addattr_parse(c, "buffer_sizeinsamps", "enumvals", gensym("atom"), 0,
                             "-1 0 16 32 64 128 256 512 1024 2048 4096 8192 16384 32768 65536");
    add_attribute(c, "antialias", "atom_long", "Band-limited playback (0/1)",
                  as_method(antialias_attr_set), offsetof(oscillator, antialias));
    class_attr_addattr_parse(c, "antialias", "style", gensym("symbol"), 0, "onoff");
    add_attribute(c, "interpolation", "symbol", "Interpolation (linear/cubic)",
                  as_method(interpolation_attr_set), offsetof(oscillator, interpolation));
    class_attr_addattr_parse(c, "interpolation", "style", gensym("symbol"), 0, "enum");
    class_attr_addattr_parse(c, "interpolation", "enumvals", gensym("atom"), 0, "linear cubic");

    class_dspinit(c);
    osc_class = c;
    class_register(common_syms->patch, c);

    sym_frequency = gensym("frequency");
    sym_phase = gensym("phase");
    sym_buffer_class = gensym("buffer~");
    sym_linear = gensym("linear");
    sym_cubic = gensym("cubic");

    table_cache = hashtab_new(0);
    build_default_table();
    idletask_install(table_turn, nullptr);
    quittask_install(free_all_tables, nullptr);
}

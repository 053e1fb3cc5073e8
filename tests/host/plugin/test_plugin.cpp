// A module of the host's tests, built as a library of its own and loaded by
// file name. It defines "test.plugin", whose attribute "entry_calls" shows how
// often the host called ext_main before the object was made.
#include <cstddef>

#include "host/host.h"

namespace {

struct plugin_object {
    object header;
    int64_t entry_calls;
};

host_class* plugin_class = nullptr;
int64_t entry_calls = 0;

void* plugin_new(symbol*, int64_t, atom*) {
    auto* x = static_cast<plugin_object*>(object_alloc(plugin_class));
    if (x) x->entry_calls = entry_calls;
    return x;
}

}  // namespace

HOST_MODULE_EXPORT void ext_main(void*) {
    ++entry_calls;
    host_class* c = class_new("test.plugin", reinterpret_cast<method>(plugin_new), nullptr,
                              sizeof(plugin_object), nullptr, TYPE_ANY_LIST, TYPE_NONE);
    class_addattr(c, attr_offset_new("entry_calls", gensym("atom_long"), 0, nullptr, nullptr,
                                     offsetof(plugin_object, entry_calls)));
    class_register(common_symbols_gettable()->patch, c);
    plugin_class = c;
}

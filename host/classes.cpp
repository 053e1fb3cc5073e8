// Classes: their registration, method tables, the host's own class records
// for method entries, attributes and buffers, and what the embedding asks of
// a class. Main thread.
#include <cstdarg>
#include <map>
#include <memory>

#include "host/internal.h"

namespace {

constexpr size_t max_type_codes = 8;  // a longer list is taken as unterminated
constexpr int64_t largest_record = int64_t{1} << 30;

struct class_registry {
    std::vector<std::unique_ptr<host_class>> classes;
    std::map<std::pair<symbol*, symbol*>, host_class*> registered;  // (name space, name)
};

// Never destroyed: objects, which point at their class, may outlive static
// destruction when a program ends without host_quit.
class_registry& classes() {
    static class_registry* r = new class_registry;
    return *r;
}

bool is_fixed_code(int32_t code) {
    switch (code) {
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_SYMBOL:
    case TYPE_OPTIONAL_INTEGER:
    case TYPE_OPTIONAL_FLOAT:
    case TYPE_OPTIONAL_SYMBOL:
        return true;
    default:
        return false;
    }
}

// The codes from first on, up to TYPE_NONE. False for a list too long to be
// terminated.
bool read_type_codes(int32_t first, va_list args, std::vector<int32_t>* out) {
    for (int32_t code = first; code != TYPE_NONE; code = va_arg(args, int)) {
        if (out->size() == max_type_codes) return false;
        out->push_back(code);
    }
    return true;
}

// Codes the host can call a routine by: none, any-list alone, host-only alone
// (methods), or at most three fixed codes.
bool callable_codes(const std::vector<int32_t>& codes, bool host_only_allowed) {
    if (codes.size() == 1 &&
        (codes[0] == TYPE_ANY_LIST || (host_only_allowed && codes[0] == TYPE_HOST_ONLY))) {
        return true;
    }
    if (codes.size() > max_fixed_arguments) return false;
    for (int32_t code : codes) {
        if (!is_fixed_code(code)) return false;
    }
    return true;
}

host_class* make_class(class_kind kind, const char* name) {
    auto c = std::make_unique<host_class>();
    c->kind = kind;
    c->name = name;
    c->name_sym = gensym(name);
    host_class* out = c.get();
    classes().classes.push_back(std::move(c));
    return out;
}

}  // namespace

host_class* host_kind_class(class_kind kind) {
    static host_class* methods = make_class(class_kind::method_entry, "method");
    static host_class* attributes = make_class(class_kind::attribute, "attribute");
    static host_class* buffers = make_class(class_kind::buffer, "buffer~");
    switch (kind) {
    case class_kind::method_entry: return methods;
    case class_kind::attribute: return attributes;
    case class_kind::buffer: return buffers;
    default: return nullptr;
    }
}

// Classes ----------------------------------------------------------------------

host_class* class_new(const char* name, method constructor, method destructor,
                      int64_t record_size, method, int32_t type, ...) {
    if (!name || !*name || !constructor || record_size < static_cast<int64_t>(sizeof(object)) ||
        record_size > largest_record) {
        return nullptr;
    }
    std::vector<int32_t> codes;
    va_list args;
    va_start(args, type);
    bool ok = read_type_codes(type, args, &codes);
    va_end(args);
    if (!ok || !callable_codes(codes, false)) return nullptr;
    host_class* c = make_class(class_kind::user, name);
    c->constructor = constructor;
    c->destructor = destructor;
    c->record_size = record_size;
    c->constructor_types = std::move(codes);
    c->method_table = hashtab_new(0);
    return c;
}

int64_t class_addmethod(host_class* c, method handler, const char* name, ...) {
    if (!c || c->kind != class_kind::user || !handler || !name || !*name) return -1;
    std::vector<int32_t> codes;
    va_list args;
    va_start(args, name);
    // The first code is read before the list is handed on: where va_list is
    // a plain pointer, the callee gets a copy, and the order in which the two
    // arguments were evaluated would decide whether it reads that code again.
    const int32_t first = va_arg(args, int);
    bool ok = read_type_codes(first, args, &codes);
    va_end(args);
    if (!ok || !callable_codes(codes, true)) return -1;
    symbol* key = gensym(name);
    if (method_entry* existing = class_find_method(c, key)) {
        existing->types = std::move(codes);
        existing->handler = handler;
        return 0;
    }
    auto* entry = new method_entry;
    entry->header.o_class = host_kind_class(class_kind::method_entry);
    entry->header.o_data = new_object_data(entry->header.o_class);
    entry->name = name;
    entry->name_sym = key;
    entry->types = std::move(codes);
    entry->handler = handler;
    if (hashtab_store(c->method_table, key, entry) != HASHTAB_OK) {
        delete entry->header.o_data;
        delete entry;
        return -1;
    }
    c->methods.push_back(entry);
    return 0;
}

void* class_extra_lookup(host_class* c, symbol* name) {
    if (!c || c->kind != class_kind::user || name != gensym("methods")) return nullptr;
    return c->method_table;
}

void class_dspinit(host_class* c) {
    if (!c || c->kind != class_kind::user) return;
    c->is_signal = true;
    // The host writes the disable flag: the record must have room for it.
    if (c->record_size < static_cast<int64_t>(sizeof(signal_object))) {
        c->record_size = sizeof(signal_object);
    }
}

int64_t class_register(symbol* name_space, host_class* c) {
    if (!name_space || !c || c->kind != class_kind::user) return -1;
    auto key = std::make_pair(name_space, c->name_sym);
    auto [it, inserted] = classes().registered.emplace(key, c);
    return inserted || it->second == c ? 0 : -1;
}

method_entry* class_find_method(host_class* c, symbol* name) {
    if (!c || !c->method_table) return nullptr;
    void* found = nullptr;
    if (hashtab_lookup(c->method_table, name, &found) != HASHTAB_OK) return nullptr;
    return static_cast<method_entry*>(found);
}

method host_only_handler(object* x, const char* name) {
    object_data* data = data_of(x);
    if (!data) return nullptr;
    method_entry* entry = class_find_method(data->cls, gensym(name));
    if (!entry || entry->types.size() != 1 || entry->types[0] != TYPE_HOST_ONLY) return nullptr;
    return entry->handler;
}

// Embedding ------------------------------------------------------------------------

host_class* host_find_class(const std::string& name) {
    auto& registered = classes().registered;
    auto it = registered.find({common_symbols_gettable()->patch, gensym(name.c_str())});
    return it == registered.end() ? nullptr : it->second;
}

// Introspection -------------------------------------------------------------------------

std::vector<host_method_info> host_class_methods(host_class* c) {
    std::vector<host_method_info> out;
    if (!c) return out;
    for (method_entry* entry : c->methods) {
        out.push_back({entry->name, entry->types, entry->handler, entry->header.o_data->attributes});
    }
    return out;
}

int64_t host_class_record_size(host_class* c) { return c ? c->record_size : 0; }

bool host_class_is_signal(host_class* c) { return c && c->is_signal; }

void host_class_set_in_order(host_class* c) {
    if (c && c->kind == class_kind::user) c->in_order = true;
}

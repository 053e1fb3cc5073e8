// Classes, objects, methods, inlets and outlets, and the embedding calls that
// create, message and destroy objects. Main thread.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

#include "host/internal.h"

namespace {

constexpr size_t max_type_codes = 8;  // a longer list is taken as unterminated
constexpr int max_fixed_arguments = 3;
constexpr int64_t largest_record = int64_t{1} << 30;

struct registry {
    std::vector<std::unique_ptr<host_class>> classes;
    std::map<std::pair<symbol*, symbol*>, host_class*> registered;  // (name space, name)
    std::vector<object*> objects;                                   // creation order
    std::unordered_set<const void*> live;
    uint64_t next_index = 0;
    std::vector<object*>* constructing = nullptr;  // allocated by the running constructor
};

// Never destroyed: objects may outlive static destruction when a program ends
// without host_quit.
registry& reg() {
    static registry* r = new registry;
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

// Calling a routine in the form of its fixed type codes ------------------------

union fixed_value {
    int64_t i;
    double f;
    symbol* s;
};

enum class fixed_kind : uint8_t { integer, real, sym };

// Expands the codes into a call of exactly that signature: integers as
// int64_t, floats as double, symbols as symbol*.
template <class R, int left, class... A>
R call_fixed(method m, const fixed_kind* kinds, const fixed_value* values, int count,
             A... args) {
    if constexpr (left == 0) {
        return reinterpret_cast<R (*)(A...)>(m)(args...);
    } else {
        if (count == 0) return reinterpret_cast<R (*)(A...)>(m)(args...);
        switch (kinds[0]) {
        case fixed_kind::integer:
            return call_fixed<R, left - 1>(m, kinds + 1, values + 1, count - 1, args...,
                                           values[0].i);
        case fixed_kind::real:
            return call_fixed<R, left - 1>(m, kinds + 1, values + 1, count - 1, args...,
                                           values[0].f);
        default:
            return call_fixed<R, left - 1>(m, kinds + 1, values + 1, count - 1, args...,
                                           values[0].s);
        }
    }
}

struct fixed_arguments {
    fixed_kind kinds[max_fixed_arguments];
    fixed_value values[max_fixed_arguments];
    int count = 0;
};

bool is_number(const atom& a) { return a.a_type == TYPE_INTEGER || a.a_type == TYPE_FLOAT; }

// Atoms to values for the codes; absent optional ones get 0, 0.0 or the empty
// symbol. Atoms beyond the codes are not used.
bool convert_arguments(const std::vector<int32_t>& codes, const std::vector<atom>& atoms,
                       fixed_arguments* out, std::string* why) {
    for (size_t i = 0; i < codes.size(); ++i) {
        int32_t code = codes[i];
        bool present = i < atoms.size();
        const atom* a = present ? &atoms[i] : nullptr;
        std::string place = "argument " + std::to_string(i + 1);
        fixed_value v{};
        fixed_kind kind{};
        switch (code) {
        case TYPE_INTEGER:
        case TYPE_OPTIONAL_INTEGER:
        case TYPE_FLOAT:
        case TYPE_OPTIONAL_FLOAT: {
            bool integer = code == TYPE_INTEGER || code == TYPE_OPTIONAL_INTEGER;
            kind = integer ? fixed_kind::integer : fixed_kind::real;
            if (present && !is_number(*a)) {
                *why = place + " must be a number";
                return false;
            }
            if (!present && (code == TYPE_INTEGER || code == TYPE_FLOAT)) {
                *why = place + " (a number) is missing";
                return false;
            }
            if (integer) v.i = present ? atom_getlong(a) : 0;
            else v.f = present ? atom_getfloat(a) : 0.0;
            break;
        }
        default:  // TYPE_SYMBOL, TYPE_OPTIONAL_SYMBOL
            kind = fixed_kind::sym;
            if (present && a->a_type != TYPE_SYMBOL) {
                *why = place + " must be a symbol";
                return false;
            }
            if (!present && code == TYPE_SYMBOL) {
                *why = place + " (a symbol) is missing";
                return false;
            }
            v.s = present ? atom_getsym(a) : common_symbols_gettable()->empty;
            break;
        }
        out->kinds[i] = kind;
        out->values[i] = v;
        out->count = static_cast<int>(i) + 1;
    }
    return true;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string class_text(const object* x) {
    object_data* data = data_of(x);
    return data && data->class_name ? data->class_name->s_name : "object";
}

host_class* make_class(class_kind kind, const char* name) {
    auto c = std::make_unique<host_class>();
    c->kind = kind;
    c->name = name;
    c->name_sym = gensym(name);
    host_class* out = c.get();
    reg().classes.push_back(std::move(c));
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

object_data* new_object_data(host_class* c) {
    auto* data = new object_data;
    data->cls = c;
    data->class_name = c->name_sym;
    data->creation_index = reg().next_index++;
    return data;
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
    bool ok = read_type_codes(va_arg(args, int), args, &codes);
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
    auto [it, inserted] = reg().registered.emplace(key, c);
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

// Objects ------------------------------------------------------------------------

void* object_alloc(host_class* c) {
    if (!c || c->kind != class_kind::user) return nullptr;
    void* record = std::calloc(1, static_cast<size_t>(c->record_size));
    if (!record) return nullptr;
    auto* x = static_cast<object*>(record);
    x->o_class = c;
    x->o_data = new_object_data(c);
    registry& r = reg();
    r.objects.push_back(x);
    r.live.insert(x);
    if (r.constructing) r.constructing->push_back(x);
    return x;
}

symbol* object_classname(const void* x) {
    object_data* data = data_of(x);
    return data ? data->class_name : nullptr;
}

int64_t object_addattr_parse(void* x, const char* name, symbol* type, int64_t, const char* text) {
    object_data* data = data_of(x);
    if (!data || !name || !*name) return -1;
    (void)type;  // the words carry their own types
    std::vector<atom> value = parse_words(text);
    for (auto& property : data->attributes) {
        if (property.first == name) {
            property.second = std::move(value);
            return 0;
        }
    }
    data->attributes.emplace_back(name, std::move(value));
    return 0;
}

bool is_host_object(const void* x) { return x && reg().live.count(x) > 0; }

const std::vector<object*>& host_objects() { return reg().objects; }

void release_object(object* x) {
    registry& r = reg();
    if (!r.live.erase(x)) return;
    for (auto it = r.objects.begin(); it != r.objects.end(); ++it) {
        if (*it == x) {
            r.objects.erase(it);
            break;
        }
    }
    if (r.constructing) {
        auto& list = *r.constructing;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == x) {
                list.erase(it);
                break;
            }
        }
    }
    chain_remove(x);
    remove_connections_of(x);
    drop_deferred_for(x);
    object_data* data = x->o_data;
    for (void* handle : data->outlet_handles) delete static_cast<int32_t*>(handle);
    delete data;
    x->o_data = nullptr;
    std::free(x);
}

void destroy_all_objects() {
    // Newest first; a destructor may create or destroy others.
    while (!reg().objects.empty()) host_free_object(reg().objects.back());
}

// Inlets and outlets -----------------------------------------------------------------

void* outlet_new(void* x, const char* type) {
    object_data* data = data_of(x);
    if (!data || data->cls->kind != class_kind::user) return nullptr;
    bool is_signal = type && std::strcmp(type, "signal") == 0;
    auto index = static_cast<int32_t>(data->outlet_is_signal.size());
    data->outlet_is_signal.push_back(is_signal);
    data->outlet_signal_index.push_back(is_signal ? data->signal_outlets++ : -1);
    void* handle = new int32_t(index);  // an address of its own per outlet
    data->outlet_handles.push_back(handle);
    return handle;
}

int64_t proxy_getinlet(object* x) {
    object_data* data = data_of(x);
    return data ? data->current_inlet : 0;
}

// Embedding ------------------------------------------------------------------------

host_class* host_find_class(const std::string& name) {
    auto& registered = reg().registered;
    auto it = registered.find({common_symbols_gettable()->patch, gensym(name.c_str())});
    return it == registered.end() ? nullptr : it->second;
}

object* host_new_object(const std::string& class_name, const std::vector<atom>& atoms,
                        std::string* error) {
    host_class* c = host_find_class(class_name);
    if (!c) {
        set_error(error, "no class named " + class_name);
        return nullptr;
    }
    std::vector<atom> args = atoms;  // the constructor may write to them
    fixed_arguments fixed;
    bool any_list = c->constructor_types.size() == 1 && c->constructor_types[0] == TYPE_ANY_LIST;
    if (!any_list) {
        std::string why;
        if (!convert_arguments(c->constructor_types, args, &fixed, &why)) {
            set_error(error, class_name + ": " + why);
            return nullptr;
        }
    }
    registry& r = reg();
    std::vector<object*> made;
    std::vector<object*>* outer = r.constructing;
    r.constructing = &made;
    void* result = nullptr;
    if (any_list) {
        result = reinterpret_cast<void* (*)(symbol*, int64_t, atom*)>(c->constructor)(
            c->name_sym, static_cast<int64_t>(args.size()), args.empty() ? nullptr : args.data());
    } else {
        result = call_fixed<void*, max_fixed_arguments>(c->constructor, fixed.kinds, fixed.values,
                                                        fixed.count);
    }
    r.constructing = outer;
    if (!result) {
        // What a failed constructor allocated would be lost otherwise.
        for (object* x : made) release_object(x);
        set_error(error, class_name + ": the object could not be created");
        return nullptr;
    }
    if (outer) outer->insert(outer->end(), made.begin(), made.end());
    if (!is_host_object(result)) {
        set_error(error, class_name + ": the constructor returned a record the host did not make");
        return nullptr;
    }
    return static_cast<object*>(result);
}

void host_free_object(object* x) {
    if (!x) return;
    if (is_buffer(x)) {
        buffer_free_object(x);
        return;
    }
    if (!is_host_object(x)) return;
    // Out of the chain first, so a destructor may free what the routine reads.
    chain_remove(x);
    if (method destructor = x->o_class->destructor) {
        reinterpret_cast<void (*)(void*)>(destructor)(x);
    }
    release_object(x);
}

bool host_send(object* x, int64_t inlet, const std::string& selector,
               const std::vector<atom>& atoms, std::string* error) {
    if (!is_host_object(x)) {
        set_error(error, "no such object");
        return false;
    }
    object_data* data = x->o_data;
    int32_t inlets = host_inlet_count(x);
    if (inlet < 0 || inlet >= inlets) {
        set_error(error, class_text(x) + " has no inlet " + std::to_string(inlet));
        return false;
    }
    symbol* name = gensym(selector.c_str());
    method_entry* entry = class_find_method(data->cls, name);
    // A number reaches "float" or "int", whichever the class has.
    if (!entry && (selector == "int" || selector == "float")) {
        entry = class_find_method(data->cls, gensym(selector == "int" ? "float" : "int"));
    }
    bool via_anything = false;
    if (!entry) {
        method_entry* anything = class_find_method(data->cls, gensym("anything"));
        if (anything && anything->types.size() == 1 && anything->types[0] == TYPE_ANY_LIST) {
            entry = anything;
            via_anything = true;
        }
    }
    if (!entry) {
        set_error(error, class_text(x) + " has no message " + selector);
        return false;
    }
    bool any_list = entry->types.size() == 1 && entry->types[0] == TYPE_ANY_LIST;
    if (!via_anything && entry->types.size() == 1 && entry->types[0] == TYPE_HOST_ONLY) {
        set_error(error, class_text(x) + ": " + selector + " is sent by the host only");
        return false;
    }
    std::vector<atom> args = atoms;
    fixed_arguments fixed;
    if (!any_list) {
        std::string why;
        if (!convert_arguments(entry->types, args, &fixed, &why)) {
            set_error(error, class_text(x) + ": " + selector + ": " + why);
            return false;
        }
    }
    int64_t outer_inlet = data->current_inlet;
    data->current_inlet = inlet;
    if (any_list) {
        reinterpret_cast<void (*)(void*, symbol*, int64_t, atom*)>(entry->handler)(
            x, name, static_cast<int64_t>(args.size()), args.empty() ? nullptr : args.data());
    } else {
        call_fixed<void, max_fixed_arguments>(entry->handler, fixed.kinds, fixed.values,
                                              fixed.count, static_cast<void*>(x));
    }
    if (is_host_object(x)) data->current_inlet = outer_inlet;
    return true;
}

bool host_assist(object* x, int64_t kind, int64_t index, std::string* text) {
    method handler = is_host_object(x) ? host_only_handler(x, "assist") : nullptr;
    if (!handler) return false;
    char buffer[ASSIST_TEXT_CAPACITY] = {};
    reinterpret_cast<void (*)(void*, void*, int64_t, int64_t, char*)>(handler)(x, nullptr, kind,
                                                                             index, buffer);
    buffer[ASSIST_TEXT_CAPACITY - 1] = '\0';
    if (text) *text = buffer;
    return true;
}

bool host_dblclick(object* x) {
    method handler = is_host_object(x) ? host_only_handler(x, "dblclick") : nullptr;
    if (!handler) return false;
    reinterpret_cast<void (*)(void*)>(handler)(x);
    return true;
}

int32_t host_inlet_count(object* x) {
    object_data* data = data_of(x);
    if (!data) return 0;
    return data->signal_inlets > 1 ? data->signal_inlets : 1;
}

int32_t host_signal_inlet_count(object* x) {
    object_data* data = data_of(x);
    return data ? data->signal_inlets : 0;
}

int32_t host_outlet_count(object* x) {
    object_data* data = data_of(x);
    return data ? static_cast<int32_t>(data->outlet_is_signal.size()) : 0;
}

int32_t host_signal_outlet_count(object* x) {
    object_data* data = data_of(x);
    return data ? data->signal_outlets : 0;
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

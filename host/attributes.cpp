// Attributes bound to record fields by offset, their properties, the custom
// accessors installed through "setmethod", and "@name value..." pairs.
// Main thread, but for the host's own getter and setter, which touch the field
// as std::atomic_ref (relaxed) because audio routines may write it.
#include <cstdarg>
#include <cstring>
#include <memory>

#include "host/internal.h"

namespace {

enum class field_type { float64, symbol, atom_long, unknown };

// Types are compared as symbol pointers, which relies on gensym giving one symbol per name.
field_type type_of(const attribute* a) {
    const common_symbols* s = common_symbols_gettable();
    if (a->type == s->float64_type) return field_type::float64;
    if (a->type == s->symbol_type) return field_type::symbol;
    if (a->type == gensym("atom_long")) return field_type::atom_long;
    return field_type::unknown;
}

// Every field type is 8 bytes, 8-aligned, so that atomic_ref may access it.
constexpr int64_t field_size = 8;
static_assert(sizeof(double) == field_size && sizeof(symbol*) == field_size);

// Attributes live as long as the classes that hold them: to the process's end.
std::vector<std::unique_ptr<attribute>>& all_attributes() {
    static auto* list = new std::vector<std::unique_ptr<attribute>>;
    return *list;
}

// Does no bounds check of its own: class_addattr has compared the offset with the record size, and
// attr_offset_new has checked its alignment.
char* field_of(void* x, const attribute* a) { return static_cast<char*>(x) + a->offset; }

// Stores the first atom, converted to the field's type, and ignores the rest. A float 2.7 set on
// an atom_long field is stored as 2, and a symbol set on a float64 field as 0.0. Without an atom
// the field keeps its value and the result is -1.
int64_t own_setter(void* x, attribute* a, int64_t count, atom* atoms) {
    if (count < 1 || !atoms) return -1;
    char* field = field_of(x, a);
    switch (type_of(a)) {
    case field_type::float64:
        std::atomic_ref<double>(*reinterpret_cast<double*>(field))
            .store(atom_getfloat(atoms), std::memory_order_relaxed);
        return 0;
    case field_type::symbol:
        std::atomic_ref<symbol*>(*reinterpret_cast<symbol**>(field))
            .store(atom_getsym(atoms), std::memory_order_relaxed);
        return 0;
    case field_type::atom_long:
        std::atomic_ref<int64_t>(*reinterpret_cast<int64_t*>(field))
            .store(atom_getlong(atoms), std::memory_order_relaxed);
        return 0;
    default:
        return -1;
    }
}

atom own_getter(void* x, const attribute* a) {
    char* field = field_of(x, a);
    atom out{};
    switch (type_of(a)) {
    case field_type::float64:
        atom_setfloat(&out, std::atomic_ref<double>(*reinterpret_cast<double*>(field))
                                .load(std::memory_order_relaxed));
        break;
    case field_type::symbol:
        atom_setsym(&out, std::atomic_ref<symbol*>(*reinterpret_cast<symbol**>(field))
                              .load(std::memory_order_relaxed));
        break;
    // Only atom_long is left for this branch, since attr_offset_new refuses types it does not
    // know.
    default:
        atom_setlong(&out, std::atomic_ref<int64_t>(*reinterpret_cast<int64_t*>(field))
                               .load(std::memory_order_relaxed));
        break;
    }
    return out;
}

attribute* find_in_class(host_class* c, symbol* name) {
    if (!c) return nullptr;
    for (attribute* a : c->attributes) {
        if (a->name_sym == name) return a;
    }
    return nullptr;
}

// Setting a property again replaces its value in place, so the list keeps the order in which names
// were first added.
void set_property(property_list* list, const char* name, std::vector<atom> value) {
    for (auto& property : *list) {
        if (property.first == name) {
            property.second = std::move(value);
            return;
        }
    }
    list->emplace_back(name, std::move(value));
}

// A lone "@" is not a name and counts as an ordinary value.
bool is_attribute_name(const atom& a) {
    return a.a_type == TYPE_SYMBOL && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@' &&
           a.a_w.w_sym->s_name[1] != '\0';
}

}  // namespace

// Creates an attribute that belongs to no class until class_addattr is called. A null getter or
// setter selects the host's own access to the field. The offset must be a multiple of 8 for the
// atomic access: 16 is accepted, 12 gives null.
attribute* attr_offset_new(const char* name, symbol* type, int64_t flags, method getter,
                           method setter, int64_t offset) {
    if (!name || !*name || !type || offset < 0 || offset % field_size != 0) return nullptr;
    auto a = std::make_unique<attribute>();
    a->name = name;
    a->name_sym = gensym(name);
    a->type = type;
    // type_of reads a->type, so this check has to follow the assignment; on refusal the unique_ptr
    // frees the attribute.
    if (type_of(a.get()) == field_type::unknown) return nullptr;
    // The header's class is what object_method_imp checks to recognise an attribute.
    a->header.o_class = host_kind_class(class_kind::attribute);
    a->header.o_data = new_object_data(a->header.o_class);
    a->flags = flags;
    a->getter = getter;
    a->setter = setter;
    a->offset = offset;
    attribute* out = a.get();
    all_attributes().push_back(std::move(a));
    return out;
}

int64_t class_addattr(host_class* c, attribute* a) {
    if (!c || c->kind != class_kind::user || !a) return -1;
    // With a record of 48 bytes, offset 40 is the last one accepted: 40 + 8 = 48.
    if (a->offset + field_size > c->record_size) return -1;  // would reach past the record
    if (find_in_class(c, a->name_sym)) return -1;
    c->attributes.push_back(a);
    return 0;
}

attribute* class_attr_get(host_class* c, symbol* name) { return find_in_class(c, name); }

// Builds the property's value from the variable arguments, one per format letter: "sl" takes a
// symbol pointer and then an int64_t. Arguments must have exactly these widths, as va_arg cannot
// check them. The property is replaced only once the whole format has been read.
int64_t class_attr_addattr_format(host_class* c, const char* attr_name, const char* property,
                                  symbol*, int64_t, const char* format, ...) {
    attribute* a = find_in_class(c, gensym(attr_name));
    if (!a || !property || !*property || !format) return -1;
    std::vector<atom> value;
    va_list args;
    va_start(args, format);
    bool ok = true;
    for (const char* f = format; *f && ok; ++f) {
        atom item{};
        switch (*f) {
        case 's': atom_setsym(&item, va_arg(args, symbol*)); break;
        case 'l': atom_setlong(&item, va_arg(args, int64_t)); break;
        case 'f':
        case 'd': atom_setfloat(&item, va_arg(args, double)); break;
        // The type of an argument with an unknown letter is unknown too, so reading cannot go on
        // past it.
        default: ok = false; break;
        }
        if (ok) value.push_back(item);
    }
    va_end(args);
    if (!ok) return -1;
    set_property(&a->properties, property, std::move(value));
    return 0;
}

int64_t class_attr_addattr_parse(host_class* c, const char* attr_name, const char* property,
                                 symbol*, int64_t, const char* text) {
    attribute* a = find_in_class(c, gensym(attr_name));
    if (!a || !property || !*property) return -1;
    // Null text gives an empty list, and the property is still set, with no values.
    set_property(&a->properties, property, parse_words(text));
    return 0;
}

// Installs a custom accessor when sent "setmethod" with "get" or "set" and a routine. The
// attribute is shared by its class, so the change reaches every object of that class. A null
// routine brings back the host's own accessor, because attribute_set and host_attr_get test for
// null. The result is null in every case.
void* object_method_imp(void* x, void* selector, void* a1, void* a2, void*, void*, void*, void*,
                        void*, void*) {
    auto* header = static_cast<object*>(x);
    if (!header || header->o_class != host_kind_class(class_kind::attribute)) return nullptr;
    if (static_cast<symbol*>(selector) != gensym("setmethod")) return nullptr;
    // The cast relies on the header standing at the start of the attribute.
    auto* a = reinterpret_cast<attribute*>(header);
    auto* which = static_cast<symbol*>(a1);
    method routine = reinterpret_cast<method>(a2);
    if (which == gensym("get")) a->getter = routine;
    else if (which == gensym("set")) a->setter = routine;
    return nullptr;
}

// Gives the number of plain arguments before the first "@name": for 1 2 @gain 0.5 it is 2. Without
// any name it is the full count.
int64_t attr_args_offset(int16_t count, atom* atoms) {
    if (count <= 0 || !atoms) return 0;
    for (int16_t i = 0; i < count; ++i) {
        if (is_attribute_name(atoms[i])) return i;
    }
    return count;
}

void attr_args_process(void* x, int16_t count, atom* atoms) {
    if (!x || count <= 0 || !atoms) return;
    int16_t i = static_cast<int16_t>(attr_args_offset(count, atoms));
    // At the top of each pass i stands on an "@name", and end moves to the next one or to count.
    // For @gain 0.5 @mode 1 2 the passes cover atoms 0 to 1 and 2 to 4.
    while (i < count) {
        symbol* name = gensym(atoms[i].a_w.w_sym->s_name + 1);
        int16_t end = static_cast<int16_t>(i + 1);
        while (end < count && !is_attribute_name(atoms[end])) ++end;
        // The setter gets a copy: the caller's atoms stay as they were.
        std::vector<atom> value(atoms + i + 1, atoms + end);
        // A name without values reaches the setter with count 0 and a null pointer. The setter's
        // result is not used, so a refusal does not stop the pairs that follow.
        if (attribute* a = find_attribute(x, name)) {
            attribute_set(x, a, static_cast<int64_t>(value.size()),
                          value.empty() ? nullptr : value.data());
        } else {
            object_error(x, "no attribute named %s", name->s_name);
        }
        i = end;
    }
}

int64_t object_attr_setfloat(void* x, symbol* attr, double value) {
    attribute* a = find_attribute(x, attr);
    if (!a) return -1;
    atom v{};
    atom_setfloat(&v, value);
    // Goes through attribute_set so that a custom setter runs here too.
    return attribute_set(x, a, 1, &v);
}

// Keeps a per-object list of names, each held at most once. It is only a record: attribute_set
// does not consult it, so a disabled attribute can still be set.
int64_t object_attr_setdisabled(void* x, symbol* attr, int64_t flag) {
    if (!find_attribute(x, attr)) return -1;
    std::vector<symbol*>& disabled = data_of(x)->disabled_attributes;
    for (auto it = disabled.begin(); it != disabled.end(); ++it) {
        if (*it == attr) {
            // Erasing invalidates the iterator, so the loop must be left right after it.
            if (!flag) disabled.erase(it);
            return 0;
        }
    }
    if (flag) disabled.push_back(attr);
    return 0;
}

int64_t object_attr_getdisabled(void* x, symbol* attr) {
    if (!find_attribute(x, attr)) return 0;
    for (symbol* name : data_of(x)->disabled_attributes) {
        if (name == attr) return 1;
    }
    return 0;
}

// Looks in the object's own class and gives null unless that class is of the user kind; callers
// take null as "no such attribute".
attribute* find_attribute(const void* x, symbol* name) {
    object_data* data = data_of(x);
    if (!data || !data->cls || data->cls->kind != class_kind::user) return nullptr;
    return find_in_class(data->cls, name);
}

// A custom setter replaces the host's store entirely: the field changes only if that setter writes
// it, and its result is passed on. The attribute must not be null.
int64_t attribute_set(void* x, attribute* a, int64_t count, atom* atoms) {
    if (a->setter) {
        return reinterpret_cast<int64_t (*)(void*, attribute*, int64_t, atom*)>(a->setter)(
            x, a, count, atoms);
    }
    return own_setter(x, a, count, atoms);
}

// Embedding --------------------------------------------------------------------------

int64_t host_attr_set(object* x, const std::string& name, const std::vector<atom>& atoms,
                      std::string* error) {
    attribute* a = is_host_object(x) ? find_attribute(x, gensym(name.c_str())) : nullptr;
    if (!a) {
        if (error) {
            symbol* cls = object_classname(x);
            *error = std::string(cls ? cls->s_name : "object") + " has no attribute " + name;
        }
        return -1;
    }
    // Setters take a non-const pointer, so they work on a copy and the caller's list stays
    // unchanged.
    std::vector<atom> value = atoms;
    // A refusal is the setter's to report (a custom one logs its own words).
    return attribute_set(x, a, static_cast<int64_t>(value.size()),
                         value.empty() ? nullptr : value.data());
}

// Replaces the caller's list with the attribute's value. The list is cleared before the getter
// runs, so it is empty after a failed call.
bool host_attr_get(object* x, const std::string& name, std::vector<atom>* value) {
    attribute* a = is_host_object(x) ? find_attribute(x, gensym(name.c_str())) : nullptr;
    if (!a || !value) return false;
    value->clear();
    if (!a->getter) {
        value->push_back(own_getter(x, a));
        return true;
    }
    int64_t count = 0;
    atom* atoms = nullptr;
    int64_t result = reinterpret_cast<int64_t (*)(void*, attribute*, int64_t*, atom**)>(a->getter)(
        x, a, &count, &atoms);
    if (result == 0 && atoms && count > 0) value->assign(atoms, atoms + count);
    // The array that a custom getter hands back passes to the host, which releases it whether or
    // not the call succeeded. The atoms were copied above and must not be read after this.
    sysmem_freeptr(atoms);
    return result == 0;
}

// Lists the attributes in the order they were added. A null getter or setter in an entry means
// that the host accesses the field itself.
std::vector<host_attribute_info> host_class_attributes(host_class* c) {
    std::vector<host_attribute_info> out;
    if (!c) return out;
    for (attribute* a : c->attributes) {
        out.push_back({a->name, a->type->s_name, a->flags, a->offset, a->getter, a->setter,
                       a->properties});
    }
    return out;
}

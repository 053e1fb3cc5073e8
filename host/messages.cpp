// Messages: atoms converted to the arguments a routine's type codes ask for,
// the call in that form, and the embedding calls that send a message or ask
// an object for assistance or a double click. Main thread.
#include "host/internal.h"

namespace {

// Calling a routine in the form of its fixed type codes ------------------------

union fixed_value {
    int64_t i;
    double f;
    symbol* s;
};

// Required and optional codes share a kind: once a missing value has been filled in, the call
// looks the same for both.
enum class fixed_kind : uint8_t { integer, real, sym };

// Expands the codes into a call of exactly that signature: integers as
// int64_t, floats as double, symbols as symbol*.
template <class R, int left, class... A>
R call_fixed(method m, const fixed_kind* kinds, const fixed_value* values, int count,
             A... args) {
    // The codes are known only at run time, but a call needs its signature at compile time. Each
    // level takes one code off the front and appends its value to args, so A grows into the
    // signature. With x already in args and codes for an integer and a float, the last level casts
    // m to R (*)(void*, int64_t, double). left bounds the depth, as otherwise the template would
    // instantiate itself without end.
    if constexpr (left == 0) {
        return reinterpret_cast<R (*)(A...)>(m)(args...);
    } else {
        // The usual end of the recursion: fewer codes than the limit.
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

// kinds and values run in parallel. Entries from count on are not set and must not be read.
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
    // The loop runs over the codes, not the atoms, so the call has its full signature however many
    // atoms came. For an integer code and an optional float code, the single atom 5 gives i = 5, f
    // = 0.0 and count 2.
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
            // An integer atom fits a float code and the other way round: the code, not the atom,
            // decides how the value is passed.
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
            // The interned empty symbol stands in rather than null, so a routine can read the name
            // without testing the pointer.
            v.s = present ? atom_getsym(a) : common_symbols_gettable()->empty;
            break;
        }
        out->kinds[i] = kind;
        out->values[i] = v;
        // Grows with each stored value. After a refusal, out holds only the arguments before the
        // bad one, and the callers make no call with it.
        out->count = static_cast<int>(i) + 1;
    }
    return true;
}

}  // namespace

// True means that the constructor ran, not that it made an object: *result may still be null,
// which host_new_object tests. False means that the atoms did not fit; the constructor was not
// called and why says which argument was wrong.
bool call_constructor(host_class* c, std::vector<atom>* args, void** result, std::string* why) {
    // A single any-list code selects the form that takes the class name, a count and the atoms
    // unconverted. The atoms are the caller's own vector, so what the constructor writes lands
    // there.
    if (c->constructor_types.size() == 1 && c->constructor_types[0] == TYPE_ANY_LIST) {
        *result = reinterpret_cast<void* (*)(symbol*, int64_t, atom*)>(c->constructor)(
            c->name_sym, static_cast<int64_t>(args->size()), args->empty() ? nullptr : args->data());
        return true;
    }
    fixed_arguments fixed;
    if (!convert_arguments(c->constructor_types, *args, &fixed, why)) return false;
    *result = call_fixed<void*, max_fixed_arguments>(c->constructor, fixed.kinds, fixed.values,
                                                     fixed.count);
    return true;
}

// Embedding ------------------------------------------------------------------------

bool host_send(object* x, int64_t inlet, const std::string& selector,
               const std::vector<atom>& atoms, std::string* error) {
    // Looks the address up among the live objects without reading through it, so it has to come
    // before x->o_data is used.
    if (!is_host_object(x)) {
        set_error(error, "no such object");
        return false;
    }
    object_data* data = x->o_data;
    int32_t inlets = host_inlet_count(x);
    // host_inlet_count gives at least 1, so inlet 0 is accepted even without signal inlets. With
    // three signal inlets, 0 to 2 pass.
    if (inlet < 0 || inlet >= inlets) {
        set_error(error, class_text(x) + " has no inlet " + std::to_string(inlet));
        return false;
    }
    symbol* name = gensym(selector.c_str());
    method_entry* entry = class_find_method(data->cls, name);
    // A number reaches "float" or "int", whichever the class has.
    if (!entry && (selector == "int" || selector == "float")) {
        // Only the routine changes: the number is then converted by that routine's own codes.
        entry = class_find_method(data->cls, gensym(selector == "int" ? "float" : "int"));
    }
    bool via_anything = false;
    if (!entry) {
        method_entry* anything = class_find_method(data->cls, gensym("anything"));
        // Only the any-list form will do, since it alone is passed the selector.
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
    // Such routines have signatures of their own, as host_assist and host_dblclick show, which
    // converted atoms could not match.
    if (!via_anything && entry->types.size() == 1 && entry->types[0] == TYPE_HOST_ONLY) {
        set_error(error, class_text(x) + ": " + selector + " is sent by the host only");
        return false;
    }
    // An any-list routine gets a writable pointer, and the sender's atoms are const.
    std::vector<atom> args = atoms;
    fixed_arguments fixed;
    // Converted before the object's state is touched, so a refused message changes nothing in it.
    if (!any_list) {
        std::string why;
        if (!convert_arguments(entry->types, args, &fixed, &why)) {
            set_error(error, class_text(x) + ": " + selector + ": " + why);
            return false;
        }
    }
    // Kept because a routine may cause another send to the same object. If inlet 1's routine leads
    // to a message at inlet 0, proxy_getinlet answers 1 again once the inner send returns.
    int64_t outer_inlet = data->current_inlet;
    data->current_inlet = inlet;
    if (any_list) {
        reinterpret_cast<void (*)(void*, symbol*, int64_t, atom*)>(entry->handler)(
            x, name, static_cast<int64_t>(args.size()), args.empty() ? nullptr : args.data());
    } else {
        call_fixed<void, max_fixed_arguments>(entry->handler, fixed.kinds, fixed.values,
                                              fixed.count, static_cast<void*>(x));
    }
    // The routine may have freed x, and data with it; writing the inlet back would then touch
    // freed memory.
    if (is_host_object(x)) data->current_inlet = outer_inlet;
    return true;
}

// False when x is not a live object or its class has no such routine; text is then left as it was.
// kind and index go to the routine unchecked.
bool host_assist(object* x, int64_t kind, int64_t index, std::string* text) {
    method handler = is_host_object(x) ? host_only_handler(x, "assist") : nullptr;
    if (!handler) return false;
    // Zeroed, so a routine that writes nothing yields an empty text.
    char buffer[ASSIST_TEXT_CAPACITY] = {};
    reinterpret_cast<void (*)(void*, void*, int64_t, int64_t, char*)>(handler)(x, nullptr, kind,
                                                                             index, buffer);
    // Ends the text even if the routine filled the whole buffer.
    buffer[ASSIST_TEXT_CAPACITY - 1] = '\0';
    if (text) *text = buffer;
    return true;
}

// x is not used after the call, so the routine may free it.
bool host_dblclick(object* x) {
    method handler = is_host_object(x) ? host_only_handler(x, "dblclick") : nullptr;
    if (!handler) return false;
    reinterpret_cast<void (*)(void*)>(handler)(x);
    return true;
}

// Objects: their allocation and host state, outlets and inlets, the list of
// live objects, and their creation and destruction for the embedding. Main
// thread.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "host/internal.h"

namespace {

struct object_registry {
    std::vector<object*> objects;  // creation order
    std::unordered_set<const void*> live;
    uint64_t next_index = 0;
    std::vector<object*>* constructing = nullptr;  // allocated by the running constructor
};

// Never destroyed: objects may outlive static destruction when a program ends
// without host_quit.
object_registry& reg() {
    static object_registry* r = new object_registry;
    return *r;
}

}  // namespace

object_data* new_object_data(host_class* c) {
    auto* data = new object_data;
    data->cls = c;
    data->class_name = c->name_sym;
    data->creation_index = reg().next_index++;
    return data;
}

// Objects ------------------------------------------------------------------------

void* object_alloc(host_class* c) {
    if (!c || c->kind != class_kind::user) return nullptr;
    void* record = std::calloc(1, static_cast<size_t>(c->record_size));
    if (!record) return nullptr;
    auto* x = static_cast<object*>(record);
    x->o_class = c;
    x->o_data = new_object_data(c);
    object_registry& r = reg();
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
    object_registry& r = reg();
    if (!r.live.erase(x)) return;
    // Objects mostly go newest first: search from the end.
    for (auto it = r.objects.rbegin(); it != r.objects.rend(); ++it) {
        if (*it == x) {
            r.objects.erase(std::next(it).base());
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
    for (void* handle : data->more_outlet_handles) delete static_cast<int32_t*>(handle);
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
    auto index = static_cast<int32_t>(data->outlet_signal_index.size());
    data->outlet_signal_index.push_back(is_signal ? data->signal_outlets++ : -1);
    // An address of its own per outlet; the first lives in the host state,
    // which spares most objects an allocation.
    if (index == 0) return &data->first_outlet_handle;
    void* handle = new int32_t(index);
    data->more_outlet_handles.push_back(handle);
    return handle;
}

int64_t proxy_getinlet(object* x) {
    object_data* data = data_of(x);
    return data ? data->current_inlet : 0;
}

// Embedding ------------------------------------------------------------------------

object* host_new_object(const std::string& class_name, const std::vector<atom>& atoms,
                        std::string* error) {
    host_class* c = host_find_class(class_name);
    if (!c) {
        set_error(error, "no class named " + class_name);
        return nullptr;
    }
    std::vector<atom> args = atoms;  // the constructor may write to them
    object_registry& r = reg();
    std::vector<object*> made;
    std::vector<object*>* outer = r.constructing;
    r.constructing = &made;
    void* result = nullptr;
    std::string why;
    bool fits = call_constructor(c, &args, &result, &why);
    r.constructing = outer;
    if (!fits) {
        set_error(error, class_name + ": " + why);
        return nullptr;
    }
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
    return data ? static_cast<int32_t>(data->outlet_signal_index.size()) : 0;
}

int32_t host_signal_outlet_count(object* x) {
    object_data* data = data_of(x);
    return data ? data->signal_outlets : 0;
}

// Classes, objects, methods, inlets and outlets, and the per-object error log.
#pragma once

#include <cstdint>

#include "host/atoms.h"
#include "host/symbols.h"

extern "C" {

struct host_class;
struct object_data;  // the host's private per-object state

// Header of every object the host creates. Records of a class start with it
// (signal objects with signal_object, which starts with it in turn).
struct object {
    host_class* o_class;
    object_data* o_data;
};

// Generic routine pointer; the host calls it in the form its type codes give:
// - fixed codes (INTEGER, FLOAT, SYMBOL and their OPTIONAL forms, at most
//   three): routine(x, a1, a2, a3) with int64_t for integers, double for
//   floats and symbol* for symbols; absent optional ones are 0, 0.0, empty;
// - TYPE_ANY_LIST: routine(x, symbol* selector, int64_t count, atom* atoms);
// - TYPE_HOST_ONLY: the form of that message (see audio.h and below).
typedef void (*method)();

// Constructor form for TYPE_ANY_LIST: void* ctor(symbol* name, int64_t count, atom* atoms).
// Destructor form: void dtor(void* x).
// Type codes end with TYPE_NONE (0). Returns null for a bad argument.
host_class* class_new(const char* name, method constructor, method destructor,
                      int64_t record_size, method menu, int32_t type, ...);
// Adds a message handler. Type codes end with TYPE_NONE (0). 0 on success.
int64_t class_addmethod(host_class* c, method handler, const char* name, ...);
// class_extra_lookup(c, gensym("methods")): the class's hashtab of methods,
// method name to method entry (an object that takes object_addattr_parse).
void* class_extra_lookup(host_class* c, symbol* name);
// Set-up for a class of signal objects; its records start with signal_object.
void class_dspinit(host_class* c);
// Makes the class creatable under its name in the name space. 0 on success.
int64_t class_register(symbol* name_space, host_class* c);

// A new record of the class, zero-filled but for the header. Main thread.
void* object_alloc(host_class* c);
symbol* object_classname(const void* x);

// Adds or replaces the attribute name of one object (a method entry among
// others), parsing text into atoms as a script word list. 0 on success.
int64_t object_addattr_parse(void* x, const char* name, symbol* type, int64_t flags,
                             const char* text);

// Attributes --------------------------------------------------------------

struct attribute;

// Setter form: int64_t set(void* x, attribute* attr, int64_t count, atom* atoms),
//   0 on success, -1 on refusal; it stores the field itself.
// Getter form: the host's own getter reads the field at the attribute's offset.
// A custom getter: int64_t get(void* x, attribute* attr, int64_t* count, atom** atoms)
//   sets *atoms to *count atoms from sysmem_newptr, which the host gives back; 0 on success.
// type: gensym("float64"), gensym("symbol") or gensym("atom_long").
attribute* attr_offset_new(const char* name, symbol* type, int64_t flags, method getter,
                           method setter, int64_t offset);
int64_t class_addattr(host_class* c, attribute* a);
attribute* class_attr_get(host_class* c, symbol* name);
// Adds a property (label, style, enumvals...) to an attribute of the class.
// The format "s" takes one symbol* argument ("l" an int64_t, "f" or "d" a double).
int64_t class_attr_addattr_format(host_class* c, const char* attr_name, const char* property,
                                  symbol* type, int64_t flags, const char* format, ...);
int64_t class_attr_addattr_parse(host_class* c, const char* attr_name, const char* property,
                                 symbol* type, int64_t flags, const char* text);
// On an attribute, selector gensym("setmethod") with arguments (gensym("get") or
// gensym("set"), routine) installs a custom getter or setter; a null getter
// leaves reading to the host's own. The other arguments are unused.
void* object_method_imp(void* x, void* selector, void* a1, void* a2, void* a3, void* a4,
                        void* a5, void* a6, void* a7, void* a8);

// Atoms before the first "@name" symbol.
int64_t attr_args_offset(int16_t count, atom* atoms);
// Applies every "@name value..." pair through the attribute's setter.
void attr_args_process(void* x, int16_t count, atom* atoms);
// Runs the attribute's setter with one float. Its result, or -1 if unknown.
int64_t object_attr_setfloat(void* x, symbol* attr, double value);
// 1 shows the attribute unavailable. 0 on success.
int64_t object_attr_setdisabled(void* x, symbol* attr, int64_t flag);
// 1 while disabled; 0 otherwise, also for an attribute the object does not have.
int64_t object_attr_getdisabled(void* x, symbol* attr);

// Inlets and outlets --------------------------------------------------------

// A new outlet, in creation order; type "signal" makes a signal outlet.
void* outlet_new(void* x, const char* type);
// Inlet of the message being handled (0 outside a message).
int64_t proxy_getinlet(object* x);

// "assist" form: void assist(void* x, void* box, int64_t kind, int64_t index, char* text),
// kind 1 for an inlet and 2 for an outlet; text holds ASSIST_TEXT_CAPACITY bytes.
enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2, ASSIST_TEXT_CAPACITY = 512 };
// "dblclick" form: void dblclick(void* x).

// Log ---------------------------------------------------------------------

// One line "CLASSNAME: text" in the host log (standard error). Never blocks
// the audio thread: lines from it are queued and printed on the main thread.
void object_error(void* x, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

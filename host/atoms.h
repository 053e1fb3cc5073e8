// Typed message values and the host's argument type codes.
#pragma once

#include <cstdint>

#include "host/symbols.h"

extern "C" {

// Argument type codes for methods, constructors and atoms.
enum type_code : int32_t {
    TYPE_NONE = 0,               // end of an argument list; an empty atom
    TYPE_INTEGER = 1,            // 64-bit signed integer
    TYPE_FLOAT = 2,              // double
    TYPE_SYMBOL = 3,
    TYPE_OBJECT = 4,             // pointer, never produced by parsing
    TYPE_OPTIONAL_INTEGER = 5,   // absent: 0
    TYPE_OPTIONAL_FLOAT = 6,     // absent: 0.0
    TYPE_OPTIONAL_SYMBOL = 7,    // absent: the empty symbol
    TYPE_ANY_LIST = 8,           // handler(x, selector, count, atoms)
    TYPE_HOST_ONLY = 9,          // called by the host only, in the form of that message
};

struct atom {
    int32_t a_type;  // TYPE_INTEGER, TYPE_FLOAT, TYPE_SYMBOL or TYPE_OBJECT
    union {
        int64_t w_long;
        double w_float;
        symbol* w_sym;
        void* w_obj;
    } a_w;
};

void atom_setlong(atom* a, int64_t value);
void atom_setfloat(atom* a, double value);
void atom_setsym(atom* a, symbol* value);

// Converting getters. A float read as an integer truncates toward zero and
// saturates at the 64-bit range (NaN gives 0); a symbol reads as 0 or 0.0; a
// number read as a symbol gives the empty symbol. A null atom reads as 0.
int64_t atom_getlong(const atom* a);
double atom_getfloat(const atom* a);
symbol* atom_getsym(const atom* a);

}  // extern "C"

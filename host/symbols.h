// Interned symbols and the host's common-symbol table.
//
// A symbol is interned once for the life of the process and never freed, so
// symbols compare by pointer. Interning is lock-free and may be called from any
// thread, the audio thread included.
#pragma once

#include <cstdint>

extern "C" {

struct object;

struct symbol {
    const char* s_name;
    object* s_thing;  // the object bound to this name; read it with symbol_getthing
};

symbol* gensym(const char* text);
// Symbol for a user-visible label. This host has no translations: same as gensym.
symbol* gensym_tr(const char* text);

// The object the host has bound to the name, or null. Safe on any thread.
object* symbol_getthing(const symbol* name);

// Fixed symbols the host hands to modules.
struct common_symbols {
    symbol* empty;           // "": also what an absent optional symbol argument delivers
    symbol* patch;           // name space of the objects users place in patches
    symbol* long_type;       // "long": type of integer-valued method attributes
    symbol* float64_type;    // "float64"
    symbol* symbol_type;     // "symbol"
    symbol* atom_type;       // "atom"
};

common_symbols* common_symbols_gettable();

}  // extern "C"

// Building atom lists in tests: atoms(440, 0.25, "wave").
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "host/atoms.h"

// An int argument needs this exact match: with only the int64_t and double overloads, atoms(440)
// would be ambiguous.
inline atom atom_of(int v) { atom a{}; atom_setlong(&a, v); return a; }
inline atom atom_of(int64_t v) { atom a{}; atom_setlong(&a, v); return a; }
inline atom atom_of(double v) { atom a{}; atom_setfloat(&a, v); return a; }
inline atom atom_of(const char* s) { atom a{}; atom_setsym(&a, gensym(s)); return a; }
inline atom atom_of(symbol* s) { atom a{}; atom_setsym(&a, s); return a; }
inline atom atom_of(const atom& a) { return a; }

template <class... T>
std::vector<atom> atoms(T... values) {
    // Braces evaluate the pack left to right, so the atoms keep argument order; no arguments give
    // an empty vector.
    return std::vector<atom>{atom_of(values)...};
}

// Top layer: positional creation arguments, read from the left:
//   [name] frequency [name] phase [name] offset [name]
// The first symbol is the buffer name; the other atoms, whatever their type,
// give frequency, phase and buffer offset in that order. With three numbers
// in front, a fourth atom counts only as a name, so at most four atoms are
// ever looked at. Main thread, during creation.
#include "object/arguments.h"

#include <cmath>
#include <cstdint>

#include "records/symbols.h"
#include "tables/selection.h"

namespace {

// An offset in samples from any number: truncated toward zero, NaN as 0, and
// values past the 64-bit range held at its ends.
int64_t offset_from(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

struct cursor {
    atom* atoms;
    int64_t count;
    int64_t next = 0;
    bool named = false;       // a name place has been taken
    symbol* name = nullptr;   // what it held

    bool remains() const { return next < count; }
    const atom* current() const { return &atoms[next]; }

    // Takes the atom at the cursor as the name when it is the first symbol.
    void take_name_if_symbol() {
        if (named || !remains() || current()->a_type != TYPE_SYMBOL) return;
        named = true;
        name = atom_getsym(current());
        ++next;
    }

    // The value at the cursor, read as a number whatever its type.
    bool take_value(double* value) {
        if (!remains()) return false;
        *value = atom_getfloat(current());
        ++next;
        return true;
    }
};

}  // namespace

void osc_apply_arguments(oscillator* x, int64_t count, atom* atoms) {
    if (count <= 0 || !atoms) return;
    cursor at{atoms, count};
    double value = 0.0;

    at.take_name_if_symbol();
    if (at.take_value(&value)) object_attr_setfloat(x, sym_frequency, value);

    at.take_name_if_symbol();
    if (at.take_value(&value)) object_attr_setfloat(x, sym_phase, value);

    at.take_name_if_symbol();
    if (at.take_value(&value)) {
        // Stored as given; the selection request that follows applies it.
        x->buffer_offset = offset_from(value);
    }

    at.take_name_if_symbol();
    if (!at.name) return;
    // The request carries the offset's low 32 bits, as "set" would.
    osc_set(x, at.name, static_cast<int32_t>(x->buffer_offset), 0);
}

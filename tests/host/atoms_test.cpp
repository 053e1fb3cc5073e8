// Symbols, atoms and their converting getters, and snprintf_zero.
#include <cmath>
#include <cstring>
#include <limits>

#include "host/host.h"
#include "tests/host/probe.h"

namespace {

// Symbols are compared by address here, so equality means one shared record per text, and case
// counts as part of the text.
TEST(symbols_test, a_text_is_interned_once) {
    EXPECT_EQ(gensym("wave"), gensym("wave"));
    EXPECT_NE(gensym("wave"), gensym("Wave"));
    EXPECT_STREQ(gensym("wave")->s_name, "wave");
    // Built at run time, so its characters lie at another address than the literal; an intern
    // table keyed by pointer would fail the next check.
    std::string copy = "wa";
    copy += "ve";
    EXPECT_EQ(gensym(copy.c_str()), gensym("wave")) << "identity follows the text, not the pointer";
    EXPECT_EQ(gensym(nullptr), gensym(""));
    EXPECT_EQ(gensym_tr("Label"), gensym("Label"));
    EXPECT_EQ(symbol_getthing(gensym("nothing.bound.here")), nullptr);
    EXPECT_EQ(symbol_getthing(nullptr), nullptr);
}

// The record must be the same at each call. The text of patch is left open: it only has to be a
// real, non-empty symbol.
TEST(symbols_test, common_symbols) {
    const common_symbols* s = common_symbols_gettable();
    ASSERT_EQ(s, common_symbols_gettable());
    EXPECT_EQ(s->empty, gensym(""));
    EXPECT_EQ(s->long_type, gensym("long"));
    EXPECT_EQ(s->float64_type, gensym("float64"));
    EXPECT_EQ(s->symbol_type, gensym("symbol"));
    EXPECT_EQ(s->atom_type, gensym("atom"));
    EXPECT_NE(s->patch, nullptr);
    EXPECT_NE(s->patch, s->empty);
}

TEST(atoms_test, converting_getters) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct row {
        atom a;
        int64_t as_long;
        double as_float;
        const char* as_sym;
        const char* reason;
    };
    // Each atom is read all three ways. The largest integer as a double rounds up to 2^63, hence
    // its as_float. 2^63 itself is one past the largest integer and saturates, while -2^63 is
    // exactly the smallest and converts unchanged.
    const row rows[] = {
        {atom_of(7), 7, 7.0, "", "integer"},
        {atom_of(max), max, 9223372036854775807.0, "", "largest integer"},
        {atom_of(2.9), 2, 2.9, "", "float truncates"},
        {atom_of(-2.9), -2, -2.9, "", "toward zero"},
        {atom_of(1e300), max, 1e300, "", "saturates up"},
        {atom_of(-1e300), min, -1e300, "", "saturates down"},
        {atom_of(9223372036854775808.0), max, 9223372036854775808.0, "", "2^63 is out of range"},
        {atom_of(-9223372036854775808.0), min, -9223372036854775808.0, "", "-2^63 is in range"},
        {atom_of(inf), max, inf, "", "infinity saturates"},
        {atom_of("wave"), 0, 0.0, "wave", "a symbol reads as 0"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(atom_getlong(&r.a), r.as_long) << r.reason;
        EXPECT_EQ(atom_getfloat(&r.a), r.as_float) << r.reason;
        EXPECT_STREQ(atom_getsym(&r.a)->s_name, r.as_sym) << r.reason;
    }
    // Kept out of the table because NaN never equals itself, so the as_float comparison would
    // fail.
    atom nan = atom_of(std::nan(""));
    EXPECT_EQ(atom_getlong(&nan), 0);
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_getfloat(nullptr), 0.0);
    EXPECT_EQ(atom_getsym(nullptr), gensym(""));
    // The atom points at itself to give it a non-zero payload: a getter that returned the raw
    // union without testing the type would not read 0.
    atom pointer{};
    pointer.a_type = TYPE_OBJECT;
    pointer.a_w.w_obj = &pointer;
    EXPECT_EQ(atom_getlong(&pointer), 0);
    EXPECT_EQ(atom_getfloat(&pointer), 0.0);
}

// One atom is reused throughout, so each setter must also replace the type left by the one before.
TEST(atoms_test, setters_set_type_and_value) {
    atom a{};
    atom_setlong(&a, -5);
    EXPECT_EQ(a.a_type, TYPE_INTEGER);
    EXPECT_EQ(a.a_w.w_long, -5);
    atom_setfloat(&a, 0.5);
    EXPECT_EQ(a.a_type, TYPE_FLOAT);
    EXPECT_EQ(a.a_w.w_float, 0.5);
    atom_setsym(&a, gensym("x"));
    EXPECT_EQ(a.a_type, TYPE_SYMBOL);
    EXPECT_EQ(a.a_w.w_sym, gensym("x"));
    atom_setsym(&a, nullptr);
    EXPECT_EQ(a.a_w.w_sym, gensym("")) << "never a null symbol";
}

TEST(snprintf_zero_test, always_terminates_and_returns_the_full_length) {
    struct row {
        size_t capacity;
        const char* expected;
        const char* reason;
    };
    // The full text has 11 characters: capacity 12 holds it with its terminator, capacity 11 keeps
    // only 10.
    const row rows[] = {
        {64, "wave_0_-1_0", "fits"},
        {12, "wave_0_-1_0", "exactly fits with its terminator"},
        {11, "wave_0_-1_", "one short"},
        {1, "", "room for the terminator only"},
    };
    for (const row& r : rows) {
        char text[80];
        // The filler makes an overrun visible. The buffer is larger than the largest capacity, 64,
        // so text[r.capacity] stays inside it.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(snprintf_zero(text, r.capacity, "%s_%ld_%ld_%ld", "wave", 0L, -1L, 0L), 11)
            << r.reason;
        EXPECT_STREQ(text, r.expected) << r.reason;
        EXPECT_EQ(text[r.capacity], 'x') << r.reason << ": nothing written past the capacity";
    }
    char untouched = 'x';
    // With capacity 0 not even a terminator may be written, yet the length still comes back, as it
    // does for a null buffer.
    EXPECT_EQ(snprintf_zero(&untouched, 0, "%d", 123), 3);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(snprintf_zero(nullptr, 10, "%d", 123), 3);
}

}  // namespace

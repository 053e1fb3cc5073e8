// Attributes bound by offset: the host's own accessors, custom setters and
// getters, properties, the disabled flag and "@name value..." pairs.
#include <limits>

#include "tests/host/probe.h"

namespace {

class attributes_test : public host_fixture {};

// Puts type and value into one string, so a comparison catches a wrong type as well: 3 gives "int
// 3" and 3.0 gives "float 3.000000". Floats show six decimals, so smaller differences go
// unnoticed. A symbol atom must hold a non-null symbol.
std::string describe(const atom& a) {
    switch (a.a_type) {
    case TYPE_INTEGER: return "int " + std::to_string(a.a_w.w_long);
    case TYPE_FLOAT: return "float " + std::to_string(a.a_w.w_float);
    case TYPE_SYMBOL: return std::string("symbol '") + a.a_w.w_sym->s_name + "'";
    default: return "type " + std::to_string(a.a_type);
    }
}

TEST_F(attributes_test, hosts_own_setter_converts_to_the_field_type_and_getter_reads_it) {
    struct row {
        const char* name;
        std::vector<atom> value;
        atom expected;
        const char* reason;
    };
    // The expected atom has the type of the field, not that of the value sent: the integer 3 sent
    // to offset reads back as the float 3.0.
    const row rows[] = {
        {"offset", atoms(0.25), atom_of(0.25), "float64 from a float"},
        {"offset", atoms(3), atom_of(3.0), "float64 from an integer"},
        {"offset", atoms("word"), atom_of(0.0), "float64 from a symbol reads 0"},
        {"count", atoms(2.9), atom_of(2), "atom_long truncates a float"},
        {"count", atoms(-7, 99), atom_of(-7), "only the first atom is stored"},
        {"name", atoms("wave"), atom_of("wave"), "symbol"},
        {"name", atoms(5), atom_of(""), "a number read as a symbol is the empty symbol"},
    };
    // One probe serves all rows, so a conversion to 0 or to the empty symbol has to overwrite what
    // the row before stored; a setter that skipped the word would leave 3.0 in offset.
    probe* x = new_probe();
    for (const row& r : rows) {
        ASSERT_EQ(host_attr_set(as_object(x), r.name, r.value), 0) << r.reason;
        std::vector<atom> read;
        ASSERT_TRUE(host_attr_get(as_object(x), r.name, &read)) << r.reason;
        ASSERT_EQ(read.size(), 1u) << r.reason;
        EXPECT_EQ(describe(read[0]), describe(r.expected)) << r.reason;
    }
    // The getter reads the fields themselves.
    x->offset = 1.5;
    x->count = 12;
    std::vector<atom> read;
    ASSERT_TRUE(host_attr_get(as_object(x), "offset", &read));
    EXPECT_EQ(describe(read[0]), describe(atom_of(1.5)));
    ASSERT_TRUE(host_attr_get(as_object(x), "count", &read));
    EXPECT_EQ(describe(read[0]), describe(atom_of(12)));
}

// An empty message is refused with -1 here, whereas a custom setter is still called for it, as the
// next test shows.
TEST_F(attributes_test, hosts_own_setter_without_a_value_stores_nothing) {
    probe* x = new_probe();
    x->offset = 0.5;
    EXPECT_EQ(host_attr_set(as_object(x), "offset", {}), -1);
    EXPECT_EQ(x->offset, 0.5);
}

TEST_F(attributes_test, custom_setter_replaces_the_hosts_own_even_without_a_value) {
    probe* x = new_probe();
    EXPECT_EQ(host_attr_set(as_object(x), "gain", atoms(0.5)), 0);
    EXPECT_EQ(x->gain, 0.5);
    EXPECT_EQ(host_attr_set(as_object(x), "gain", atoms(-1.0)), -1);
    EXPECT_EQ(x->gain, 0.5) << "a refused value is not stored by the host either";
    EXPECT_EQ(host_take_log(), std::vector<std::string>{"test.probe~: gain must not be negative"});
    EXPECT_EQ(host_attr_set(as_object(x), "gain", {}), 0);
    // The three calls are the accepted 0.5, the refused -1.0 and the empty message: refusing a
    // value still counts as a call.
    EXPECT_EQ(x->gain_calls, 3);
    EXPECT_EQ(x->gain_last_count, 0) << "a message without a value still reaches the setter";
    // Setting from code takes the same route as a message: the custom setter runs, and its result
    // is handed back to the caller.
    EXPECT_EQ(object_attr_setfloat(x, gensym("gain"), 2.0), 0);
    EXPECT_EQ(x->gain, 2.0);
    EXPECT_EQ(object_attr_setfloat(x, gensym("gain"), -2.0), -1) << "the setter's result";
    EXPECT_EQ(object_attr_setfloat(x, gensym("nosuch"), 1.0), -1);
}

// Both directions must report the unknown name: the setter by -1 and a text in the optional error
// argument, the getter by returning false.
TEST_F(attributes_test, unknown_attribute_is_an_error) {
    probe* x = new_probe();
    std::string error;
    EXPECT_EQ(host_attr_set(as_object(x), "nosuch", atoms(1), &error), -1);
    EXPECT_EQ(error, "test.probe~ has no attribute nosuch");
    std::vector<atom> read;
    EXPECT_FALSE(host_attr_get(as_object(x), "nosuch", &read));
}

TEST_F(attributes_test, attr_args_offset_counts_the_atoms_before_the_first_name) {
    struct row {
        std::vector<atom> args;
        int64_t expected;
        const char* reason;
    };
    // The result is the index of the first attribute name, or the atom count when there is none. A
    // name needs text after its @, so in ("@", 2) both atoms are positional and the result is 2.
    const row rows[] = {
        {{}, 0, "no atoms"},
        {atoms(1, 2.5, "wave"), 3, "no attribute name"},
        {atoms(1, "@offset", 2), 1, "a name after one positional atom"},
        {atoms("@offset", 2), 0, "a name first"},
        {atoms("@", 2), 2, "a lone @ names nothing"},
        {atoms("wave", "@name", "other"), 1, "a symbol before the name is positional"},
    };
    for (const row& r : rows) {
        // The copy gives a non-const data pointer, which the const row could not.
        std::vector<atom> args = r.args;
        EXPECT_EQ(attr_args_offset(static_cast<int16_t>(args.size()), args.data()), r.expected)
            << r.reason;
    }
    // A null array must give 0 whatever the count claims, without being read.
    EXPECT_EQ(attr_args_offset(3, nullptr), 0);
}

TEST_F(attributes_test, at_pairs_go_through_the_setters_in_order) {
    // The leading 2 is positional. "@gain" is followed directly by "@name" and so carries no
    // value, and offset appears twice to show that pairs are applied from left to right.
    probe* x = new_probe(atoms(2, "@offset", 0.5, "@gain", "@name", "wave", "@offset", 0.75,
                               "@nosuch", 1));
    // The unknown "@nosuch" is only logged; it must not stop the object from being created.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(host_signal_inlet_count(as_object(x)), 2) << "the positional atom";
    EXPECT_EQ(x->offset, 0.75) << "the later pair wins";
    EXPECT_EQ(x->name, gensym("wave"));
    EXPECT_EQ(x->gain_calls, 1);
    EXPECT_EQ(x->gain_last_count, 0) << "a name without a value calls the setter with none";
    EXPECT_EQ(host_take_log(), std::vector<std::string>{"test.probe~: no attribute named nosuch"});
}

// Two objects of one class are needed: a flag kept on the class's attribute instead of the object
// would show up on b as well.
TEST_F(attributes_test, disabled_flag_is_per_object_and_per_attribute) {
    probe* a = new_probe();
    probe* b = new_probe();
    symbol* offset = gensym("offset");
    EXPECT_EQ(object_attr_getdisabled(a, offset), 0);
    EXPECT_EQ(object_attr_setdisabled(a, offset, 1), 0);
    EXPECT_EQ(object_attr_getdisabled(a, offset), 1);
    EXPECT_EQ(object_attr_getdisabled(a, gensym("count")), 0);
    EXPECT_EQ(object_attr_getdisabled(b, offset), 0);
    EXPECT_EQ(object_attr_setdisabled(a, offset, 0), 0);
    EXPECT_EQ(object_attr_getdisabled(a, offset), 0);
    EXPECT_EQ(object_attr_setdisabled(a, gensym("nosuch"), 1), -1);
    EXPECT_EQ(host_attr_set(as_object(a), "offset", atoms(1.0)), 0)
        << "a disabled attribute is shown unavailable, not locked";
}

// A class of its own for properties, custom getters and refusals.
struct props_object {
    // The header has to come first, because the tests cast between object and props_object
    // pointers.
    object header;
    double level;
    int64_t size;
    // Not registered as an attribute; it only supplies an offset for the alignment check in the
    // last test.
    int32_t small;
};
// Shared by the tests that call define_props, so whatever one of them changes on the class stays
// for those that run after it in the same process.
host_class* props_class = nullptr;

void* props_new(symbol*, int64_t, atom*) { return object_alloc(props_class); }

// Returns two atoms where the host's own getter gives one, so the count alone tells which getter
// ran. The array is allocated here and handed over through out; when that fails, the result is -1
// and count stays unwritten.
int64_t level_get(props_object* x, attribute*, int64_t* count, atom** out) {
    *out = static_cast<atom*>(sysmem_newptr(2 * sizeof(atom)));
    if (!*out) return -1;
    *count = 2;
    atom_setfloat(*out, x->level);
    atom_setsym(*out + 1, gensym("dB"));
    return 0;
}

// Registers the class on the first call and returns the same one afterwards, so each test can run
// alone or in any order.
host_class* define_props() {
    if (props_class) return props_class;
    host_class* c = class_new("test.props", reinterpret_cast<method>(props_new), nullptr,
                              sizeof(props_object), nullptr, TYPE_ANY_LIST, TYPE_NONE);
    // The order of registration matters: tests find level at index 0 and size at index 1 of the
    // class's attribute list.
    class_addattr(c, attr_offset_new("level", gensym("float64"), 0, nullptr, nullptr,
                                     offsetof(props_object, level)));
    class_addattr(c, attr_offset_new("size", gensym("atom_long"), 4, nullptr, nullptr,
                                     offsetof(props_object, size)));
    class_register(common_symbols_gettable()->patch, c);
    props_class = c;
    return c;
}

TEST_F(attributes_test, properties_are_kept_in_order_and_parsed_as_words) {
    host_class* c = define_props();
    symbol* symbol_type = common_symbols_gettable()->symbol_type;
    EXPECT_EQ(class_attr_addattr_format(c, "size", "label", symbol_type, 0, "s", gensym_tr("Size")), 0);
    EXPECT_EQ(class_attr_addattr_parse(c, "size", "style", symbol_type, 0, "enum"), 0);
    // Words are split at spaces unless quoted. 3000000000 is above 2147483647, the largest 32-bit
    // integer, and is expected back as a float, while -1, 0 and 16 stay integers.
    EXPECT_EQ(class_attr_addattr_parse(c, "size", "enumvals", common_symbols_gettable()->atom_type, 0,
                                       "-1 0 16 1.5 inf word \"two words\" 3000000000"),
              0);
    EXPECT_EQ(class_attr_addattr_format(c, "size", "label", symbol_type, 0, "s", gensym("Size!")), 0)
        << "a property set again is replaced in place";
    EXPECT_EQ(class_attr_addattr_parse(c, "nosuch", "style", symbol_type, 0, "enum"), -1);
    EXPECT_EQ(class_attr_addattr_format(c, "size", "label", symbol_type, 0, "?", 1), -1);

    std::vector<host_attribute_info> attrs = host_class_attributes(c);
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[0].name, "level");
    EXPECT_EQ(attrs[0].type, "float64");
    const host_attribute_info& size = attrs[1];
    EXPECT_EQ(size.type, "atom_long");
    EXPECT_EQ(size.flags, 4);
    EXPECT_EQ(size.offset, static_cast<int64_t>(offsetof(props_object, size)));
    // Six calls leave three properties: the second label replaces the first and keeps its place
    // ahead of style, and the two refused calls add nothing.
    ASSERT_EQ(size.properties.size(), 3u);
    EXPECT_EQ(size.properties[0].first, "label");
    ASSERT_EQ(size.properties[0].second.size(), 1u);
    EXPECT_EQ(describe(size.properties[0].second[0]), "symbol 'Size!'");
    EXPECT_EQ(size.properties[1].first, "style");
    EXPECT_EQ(describe(size.properties[1].second.at(0)), "symbol 'enum'");
    std::vector<std::string> values;
    for (const atom& a : size.properties[2].second) values.push_back(describe(a));
    // Float entries go through describe as well, so the expected text has the same formatting as
    // the value read.
    EXPECT_EQ(values, (std::vector<std::string>{"int -1", "int 0", "int 16", describe(atom_of(1.5)),
                                                describe(atom_of(std::numeric_limits<double>::infinity())), "symbol 'word'",
                                                "symbol 'two words'",
                                                describe(atom_of(3000000000.0))}));
}

TEST_F(attributes_test, setmethod_installs_custom_accessors) {
    host_class* c = define_props();
    attribute* level = class_attr_get(c, gensym("level"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(class_attr_get(c, gensym("nosuch")), nullptr);
    // The accessor is installed on the class's attribute, not on one object, so the object created
    // below picks it up. The trailing nulls only fill the call's fixed argument list.
    object_method_imp(level, gensym("setmethod"), gensym("get"), reinterpret_cast<void*>(level_get),
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    object* x = host_new_object("test.props", {});
    ASSERT_NE(x, nullptr);
    reinterpret_cast<props_object*>(x)->level = -6.0;
    std::vector<atom> read;
    ASSERT_TRUE(host_attr_get(x, "level", &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(describe(read[0]), describe(atom_of(-6.0)));
    EXPECT_EQ(describe(read[1]), "symbol 'dB'");

    // A null getter gives reading back to the host.
    object_method_imp(level, gensym("setmethod"), gensym("get"), nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
    // The vector still holds the two atoms of the first read, so a size of 1 also shows that
    // reading replaces its contents.
    ASSERT_TRUE(host_attr_get(x, "level", &read));
    ASSERT_EQ(read.size(), 1u);
    // Removing the getter also matters for other tests, since the class is shared with them.
    EXPECT_EQ(host_class_attributes(c)[0].getter, nullptr);
}

// The type, sign and alignment are refused when the attribute is made; the record's size and the
// names in use belong to the class, so those are refused when it is added. No refusal may leave an
// attribute behind, as another test expects exactly two.
TEST_F(attributes_test, fields_the_host_cannot_reach_safely_are_refused) {
    host_class* c = define_props();
    symbol* f64 = gensym("float64");
    EXPECT_EQ(attr_offset_new("a", gensym("float32"), 0, nullptr, nullptr, 0), nullptr)
        << "unknown type";
    EXPECT_EQ(attr_offset_new("a", f64, 0, nullptr, nullptr, -8), nullptr) << "negative offset";
    // small starts at a multiple of 4, so one byte further can never be a multiple of 8.
    EXPECT_EQ(attr_offset_new("a", f64, 0, nullptr, nullptr, offsetof(props_object, small) + 1),
              nullptr)
        << "misaligned for atomic access";
    // The offset equals the record's size: it is aligned, so making the attribute has no reason to
    // refuse it, but the field would begin just past the end.
    EXPECT_EQ(class_addattr(c, attr_offset_new("past", f64, 0, nullptr, nullptr, sizeof(props_object))),
              -1)
        << "a field past the record";
    // Offset 0 is aligned and inside the record, which leaves the duplicate name as the reason to
    // refuse.
    EXPECT_EQ(class_addattr(c, attr_offset_new("level", f64, 0, nullptr, nullptr, 0)), -1)
        << "the name is taken";
    // A refused attr_offset_new gives null, so its result can be passed straight on and yields -1
    // here.
    EXPECT_EQ(class_addattr(c, nullptr), -1);
}

}  // namespace

// Classes, objects and message dispatch.
#include <cstring>

#include "tests/host/probe.h"

namespace {

// A class definition becomes objects here, and a selector with atoms becomes a call of a handler.
// Tests create objects with new_probe or host_new_object, send to them with host_send, and then
// read what the handler left in the record. The type codes given to class_new and class_addmethod
// drive this path: they say which arguments may be absent and how numbers are converted.
// Definitions, messages and creations that do not fit are refused, and where the caller passes an
// error string it receives the reason.
class classes_test : public host_fixture {};

TEST_F(classes_test, set_reaches_its_handler_with_absent_optional_arguments) {
    struct row {
        std::vector<atom> args;
        const char* name;
        int64_t number;
        double real;
        const char* reason;
    };
    const row rows[] = {
        {{}, "", 0, 0.0, "every argument absent: empty symbol, 0, 0.0"},
        {atoms("wave"), "wave", 0, 0.0, "trailing number and float absent"},
        {atoms("wave", 5), "wave", 5, 0.0, "trailing float absent"},
        {atoms("wave", 5, 0.25), "wave", 5, 0.25, "all present"},
        {atoms("wave", 2.9, 3), "wave", 2, 3.0, "float truncated to the integer, integer widened"},
        {atoms("wave", -2.9, 1), "wave", -2, 1.0, "truncation is toward zero"},
        {atoms("wave", 1, 2.0, "extra", 9), "wave", 1, 2.0, "atoms past the codes are unused"},
    };
    probe* x = new_probe();
    for (const row& r : rows) {
        std::string error;
        // A refused message would leave the fields as the row before set them, so the test stops
        // here instead of comparing old values.
        ASSERT_TRUE(host_send(as_object(x), 0, "set", r.args, &error)) << r.reason << ": " << error;
        EXPECT_STREQ(x->set_name->s_name, r.name) << r.reason;
        // The text alone is not enough: gensym gives one symbol per text, and code compares
        // symbols by pointer, so the handler must have received that very symbol.
        EXPECT_EQ(x->set_name, gensym(r.name)) << r.reason;
        EXPECT_EQ(x->set_number, r.number) << r.reason;
        EXPECT_EQ(x->set_real, r.real) << r.reason;
    }
}

TEST_F(classes_test, bad_messages_are_refused_with_a_reason_and_reach_no_handler) {
    struct row {
        int64_t inlet;
        const char* selector;
        std::vector<atom> args;
        const char* expected;
        const char* reason;
    };
    // The arguments of set are all optional, but that only lets them be absent; one that is
    // present still has to be of the right kind.
    const row rows[] = {
        {0, "set", atoms(5), "argument 1 must be a symbol", "number for a symbol"},
        {0, "set", atoms("a", "b"), "argument 2 must be a number", "symbol for an integer"},
        {0, "float", {}, "argument 1 (a number) is missing", "a required argument"},
        {0, "nosuch", {}, "test.probe~ has no message nosuch", "unknown selector"},
        {0, "dsp64", {}, "test.probe~: dsp64 is sent by the host only", "host-only message"},
        {1, "float", atoms(1.0), "test.probe~ has no inlet 1", "one inlet only"},
        {-1, "float", atoms(1.0), "test.probe~ has no inlet -1", "negative inlet"},
    };
    probe* x = new_probe();
    for (const row& r : rows) {
        std::string error;
        EXPECT_FALSE(host_send(as_object(x), r.inlet, r.selector, r.args, &error)) << r.reason;
        EXPECT_NE(error.find(r.expected), std::string::npos) << r.reason << ": got " << error;
    }
    // One probe took all the rows, so these zeros cover the whole table. In the row with "a" and
    // "b" the first argument is good, yet set was not called: the arguments are checked before the
    // handler runs, not during it.
    EXPECT_EQ(x->set_calls, 0);
    EXPECT_EQ(x->dsp64_calls, 0);
    EXPECT_EQ(x->last_float, 0.0);
}

TEST_F(classes_test, numbers_reach_float_or_int_and_know_their_inlet) {
    // The creation argument is the number of inlets, so 0, 1 and 2 are valid here.
    probe* x = new_probe(atoms(3));
    ASSERT_EQ(host_inlet_count(as_object(x)), 3);
    ASSERT_TRUE(host_send(as_object(x), 2, "float", atoms(0.5)));
    EXPECT_EQ(x->last_float, 0.5);
    EXPECT_EQ(x->last_inlet, 2);
    ASSERT_TRUE(host_send(as_object(x), 1, "int", atoms(7))) << "an int reaches the float handler";
    EXPECT_EQ(x->last_float, 7.0);
    EXPECT_EQ(x->last_inlet, 1);
    // The inlet number holds only while a message is being delivered. Afterwards it reads 0, not
    // the 1 of the last message.
    EXPECT_EQ(proxy_getinlet(as_object(x)), 0) << "outside a message";

    object* i = host_new_object("test.intonly", {});
    ASSERT_NE(i, nullptr);
    // The fraction is cut on the way to an integer handler, so 2.9 arrives as 2.
    ASSERT_TRUE(host_send(i, 0, "float", atoms(2.9))) << "a float reaches the int handler";
    EXPECT_EQ(probe_detail::intonly_value(), 2);
}

TEST_F(classes_test, new_record_is_zero_filled_behind_its_header) {
    probe* x = new_probe(atoms(3));
    object* o = as_object(x);
    EXPECT_NE(o->o_class, nullptr);
    EXPECT_NE(o->o_data, nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(x) + sizeof(object);
    // Past the header, only what the constructor set may differ from zero:
    // it set nothing in the record itself.
    for (size_t i = 0; i < sizeof(probe) - sizeof(object); ++i) {
        // The offset reported counts from the start of the record, header included, so it can be
        // matched to a field of probe.
        ASSERT_EQ(bytes[i], 0) << "byte " << i + sizeof(object);
    }
    EXPECT_EQ(object_classname(o), gensym("test.probe~"));
    EXPECT_EQ(host_signal_inlet_count(o), 3);
    // Of the two outlets one carries a signal, so the signal count is a part of the outlet count
    // and not an addition to it.
    EXPECT_EQ(host_outlet_count(o), 2);
    EXPECT_EQ(host_signal_outlet_count(o), 1);

    // Asking for no signal inlets still leaves one inlet, which takes messages but no signal.
    probe* none = new_probe(atoms(0));
    EXPECT_EQ(host_inlet_count(as_object(none)), 1) << "every object has its left inlet";
    EXPECT_EQ(host_signal_inlet_count(as_object(none)), 0);
}

// Gives the definitions below a constructor address. No test creates an object from them, so it
// never has to build a record. It also serves as the handler for class_addmethod, where again it
// is never called.
void* never_new(symbol*, int64_t, atom*) { return nullptr; }

TEST_F(classes_test, class_definitions_the_host_cannot_call_are_refused) {
    method ctor = reinterpret_cast<method>(never_new);
    // The bare header is a large enough record, so the refusals that pass this size must have
    // another cause; only the one that passes 4 is about size.
    const int64_t size = sizeof(object);
    EXPECT_EQ(class_new(nullptr, ctor, nullptr, size, nullptr, TYPE_NONE), nullptr) << "no name";
    EXPECT_EQ(class_new("x", nullptr, nullptr, size, nullptr, TYPE_NONE), nullptr) << "no constructor";
    EXPECT_EQ(class_new("x", ctor, nullptr, 4, nullptr, TYPE_NONE), nullptr) << "record smaller than its header";
    EXPECT_EQ(class_new("x", ctor, nullptr, size, nullptr, TYPE_ANY_LIST, TYPE_INTEGER, TYPE_NONE), nullptr)
        << "any-list mixed with fixed codes";
    EXPECT_EQ(class_new("x", ctor, nullptr, size, nullptr, TYPE_HOST_ONLY, TYPE_NONE), nullptr)
        << "a constructor the host could not call";
    // TYPE_NONE ends the list and is not counted, so this is four codes against a limit of three.
    EXPECT_EQ(class_new("x", ctor, nullptr, size, nullptr, TYPE_INTEGER, TYPE_INTEGER,
                        TYPE_INTEGER, TYPE_INTEGER, TYPE_NONE),
              nullptr)
        << "more than three fixed codes";
    EXPECT_EQ(class_new("x", ctor, nullptr, size, nullptr, TYPE_OBJECT, TYPE_NONE), nullptr)
        << "pointers are never parsed";

    // A sound class comes first, so that each refusal below is due to the arguments of
    // class_addmethod itself. It is never registered, so its name is not taken.
    host_class* c = class_new("test.refusals", ctor, nullptr, size, nullptr, TYPE_NONE);
    ASSERT_NE(c, nullptr);
    method m = reinterpret_cast<method>(never_new);
    // The accepted case: the same handler and class appear in the refusals below, which differ
    // from it in a single respect such as the codes.
    EXPECT_EQ(class_addmethod(c, m, "a", TYPE_FLOAT, TYPE_NONE), 0);
    EXPECT_EQ(class_addmethod(c, nullptr, "b", TYPE_FLOAT, TYPE_NONE), -1) << "no handler";
    EXPECT_EQ(class_addmethod(c, m, "c", TYPE_HOST_ONLY, TYPE_FLOAT, TYPE_NONE), -1)
        << "host-only with arguments";
    EXPECT_EQ(class_addmethod(c, m, "d", TYPE_FLOAT, TYPE_ANY_LIST, TYPE_NONE), -1)
        << "any-list after a fixed code";
    EXPECT_EQ(class_addmethod(nullptr, m, "e", TYPE_NONE), -1) << "no class";
}

// A constructor with fixed codes: (integer, optional symbol).
struct pair_object {
    // The header has to stay first: the host hands out an object pointer, and the test casts that
    // pointer to pair_object.
    object header;
    int64_t number;
    symbol* name;
};
// Set when the test below defines the class and read by pair_new, so no such object can be created
// before then.
host_class* pair_class = nullptr;

// The parameters have to match the codes given to class_new, an integer and then a symbol. The
// cast to method hides the signature, so the compiler cannot catch a mismatch.
void* pair_new(int64_t number, symbol* name) {
    auto* x = static_cast<pair_object*>(object_alloc(pair_class));
    x->number = number;
    x->name = name;
    return x;
}

TEST_F(classes_test, constructor_with_fixed_codes_gets_typed_arguments) {
    // The pointer outlives the test, so a repeated run in the same process reuses the class.
    // Defining it anew would fail at class_register, which refuses a second class under a taken
    // name.
    if (!pair_class) {
        pair_class = class_new("test.pair", reinterpret_cast<method>(pair_new), nullptr,
                               sizeof(pair_object), nullptr, TYPE_INTEGER, TYPE_OPTIONAL_SYMBOL,
                               TYPE_NONE);
        ASSERT_NE(pair_class, nullptr);
        ASSERT_EQ(class_register(common_symbols_gettable()->patch, pair_class), 0);
    }
    auto* x = reinterpret_cast<pair_object*>(host_new_object("test.pair", atoms(4, "wave")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->number, 4);
    EXPECT_EQ(x->name, gensym("wave"));
    // 4.5 is cut to 4 for the integer code. The absent optional symbol arrives as the empty symbol
    // and not as null, so a constructor can use it without a check.
    x = reinterpret_cast<pair_object*>(host_new_object("test.pair", atoms(4.5)));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->number, 4);
    EXPECT_EQ(x->name, common_symbols_gettable()->empty);

    std::string error;
    // The integer code is not optional, so creation fails while the arguments are being read, and
    // the error names the argument's position counted from 1.
    EXPECT_EQ(host_new_object("test.pair", {}, &error), nullptr);
    EXPECT_EQ(error, "test.pair: argument 1 (a number) is missing");
}

TEST_F(classes_test, failed_creation_reports_and_leaves_no_record_behind) {
    std::string error;
    EXPECT_EQ(host_new_object("test.nosuch", {}, &error), nullptr);
    EXPECT_EQ(error, "no class named test.nosuch");

    // The probe's constructor allocates its record, then refuses -1 inlets.
    EXPECT_EQ(host_new_object("test.probe~", atoms(-1), &error), nullptr);
    EXPECT_EQ(error, "test.probe~: the object could not be created");
    // A record left behind would be in the chain.
    ASSERT_TRUE(host_dsp_on());
    EXPECT_TRUE(probe_detail::dsp_order().empty());
}

TEST_F(classes_test, method_table_entries_take_method_attributes) {
    host_class* c = host_find_class("test.probe~");
    ASSERT_NE(c, nullptr);
    // The class hands out its own method table, keyed by selector. Each value is a method entry
    // that object_addattr_parse takes as it would an object.
    auto* methods = static_cast<hashtab*>(class_extra_lookup(c, gensym("methods")));
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(class_extra_lookup(c, gensym("other")), nullptr);

    void* entry = nullptr;
    ASSERT_EQ(hashtab_lookup(methods, gensym("set"), &entry), HASHTAB_OK);
    ASSERT_NE(entry, nullptr);
    // The value is given as text and parsed by the type named: "1" with the long type becomes one
    // integer atom holding 1, as the loop below finds.
    EXPECT_EQ(object_addattr_parse(entry, "undocumented", common_symbols_gettable()->long_type, 0, "1"), 0);
    EXPECT_EQ(object_addattr_parse(entry, "undocumented", common_symbols_gettable()->long_type, 0, "1"), 0)
        << "adding it again replaces it";

    // Starts as an address the table does not hold, so a lookup that wrote null for an absent key
    // would be noticed.
    void* untouched = &entry;
    EXPECT_EQ(hashtab_lookup(methods, gensym("nosuch"), &untouched), HASHTAB_ABSENT);
    EXPECT_EQ(untouched, &entry);

    // Walks every method and not just set, because an attribute added to one entry must not show
    // up on the others.
    for (const host_method_info& m : host_class_methods(c)) {
        if (m.name != "set") {
            EXPECT_TRUE(m.attributes.empty()) << m.name;
            continue;
        }
        EXPECT_EQ(m.types, (std::vector<int32_t>{TYPE_OPTIONAL_SYMBOL, TYPE_OPTIONAL_INTEGER,
                                                 TYPE_OPTIONAL_FLOAT}));
        ASSERT_EQ(m.attributes.size(), 1u);
        EXPECT_EQ(m.attributes[0].first, "undocumented");
        ASSERT_EQ(m.attributes[0].second.size(), 1u);
        EXPECT_EQ(m.attributes[0].second[0].a_type, TYPE_INTEGER);
        EXPECT_EQ(m.attributes[0].second[0].a_w.w_long, 1);
    }
}

TEST_F(classes_test, methods_are_listed_in_registration_order) {
    std::vector<std::string> names;
    for (const host_method_info& m : host_class_methods(host_find_class("test.probe~"))) {
        names.push_back(m.name);
    }
    // Being listed does not mean that a message can be sent: dsp64 is here although host_send
    // refuses it.
    EXPECT_EQ(names, (std::vector<std::string>{"float", "set", "dsp64", "dspstate", "assist"}));
    EXPECT_TRUE(host_class_is_signal(host_find_class("test.probe~")));
    EXPECT_FALSE(host_class_is_signal(host_find_class("test.intonly")));
    EXPECT_EQ(host_class_record_size(host_find_class("test.probe~")),
              static_cast<int64_t>(sizeof(probe)));
}

TEST_F(classes_test, a_name_is_registered_once_per_name_space) {
    // Defining a second class under a taken name succeeds; it is class_register that turns it
    // away. The lookup further down must then still find the first class.
    host_class* again = class_new("test.probe~", reinterpret_cast<method>(never_new), nullptr,
                                  sizeof(object), nullptr, TYPE_NONE);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(class_register(common_symbols_gettable()->patch, again), -1);
    EXPECT_EQ(class_register(common_symbols_gettable()->patch, host_find_class("test.probe~")), 0)
        << "registering the same class again is harmless";
    EXPECT_EQ(host_find_class("test.probe~"), probe_detail::probe_class());
    EXPECT_EQ(host_find_class("buffer~"), nullptr) << "buffers are made by the host program";
}

TEST_F(classes_test, destroying_runs_the_destructor_and_drops_connections) {
    probe* a = new_probe();
    probe* b = new_probe();
    ASSERT_TRUE(host_connect(as_object(a), 0, as_object(b), 0));
    // The source goes while the connection exists and before audio is on, so the chain has to be
    // built from what is left: b alone, with nothing feeding its inlet.
    host_free_object(as_object(a));
    host_free_object(nullptr);
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(probe_detail::dsp_order(), std::vector<object*>{as_object(b)});
    EXPECT_EQ(b->connected[0], 0) << "the connection went with its source";
}

TEST_F(classes_test, assist_fills_the_text_and_leaves_it_empty_when_it_has_none) {
    probe* x = new_probe();
    std::string text = "stale";
    ASSERT_TRUE(host_assist(as_object(x), ASSIST_INLET, 0, &text));
    EXPECT_EQ(text, "(signal) In");
    // The string still holds the inlet's text at this point, so an outlet that has none must clear
    // it. The call returns true all the same, because the class does have an assist handler.
    ASSERT_TRUE(host_assist(as_object(x), ASSIST_OUTLET, 0, &text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(host_dblclick(as_object(x))) << "no dblclick handler";
    // Without an assist handler the result is false, which sets this case apart from a handler
    // that gives an empty text.
    EXPECT_FALSE(host_assist(host_new_object("test.intonly", {}), ASSIST_INLET, 0, &text));
}

}  // namespace

// What ext_main registers: the class, its nine messages and five attributes in
// order, with their codes, handlers, host types, labels, offsets and setters,
// and the module globals it fills.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "object/assist.h"
#include "object/lifecycle.h"
#include "object/modes.h"
#include "object/param_messages.h"
#include "object/setup.h"
#include "records/symbols.h"
#include "tables/cache.h"
#include "tables/selection.h"
#include "tests/support/module_env.h"

namespace {

// The handlers have different signatures, so each is cast to the one pointer type in which the
// host records them. These tests only compare the result by address; calling a routine through a
// mismatched type would be undefined.
template <class F>
method as_method(F* routine) {
    return reinterpret_cast<method>(routine);
}

// A property value as text: symbols by name, numbers as integers.
std::vector<std::string> words(const std::vector<atom>& value) {
    std::vector<std::string> out;
    for (const atom& a : value) {
        // Anything that is not a symbol is read as an integer, so the text does not tell the kinds
        // apart: the symbol "16" and the integer 16 both give "16". Where the kind matters, a test
        // checks a_type itself.
        if (a.a_type == TYPE_SYMBOL) {
            out.push_back(a.a_w.w_sym->s_name);
        } else {
            out.push_back(std::to_string(atom_getlong(&a)));
        }
    }
    return out;
}

class registration_test : public ::testing::Test {
protected:
    void SetUp() override {
        module_env_start();
        cls_ = host_find_class("orvix~");
        // A fatal failure in SetUp keeps the test body from running, so the tests use cls_ without
        // checking it for null.
        ASSERT_NE(cls_, nullptr) << "orvix~ is not registered in the patch name space";
    }

    host_class* cls_ = nullptr;
};

TEST_F(registration_test, ClassIsTheRegisteredSignalClass) {
    EXPECT_EQ(cls_, osc_class);
    EXPECT_TRUE(host_class_is_signal(cls_));
    EXPECT_EQ(host_class_record_size(cls_), static_cast<int64_t>(sizeof(oscillator)));
}

TEST_F(registration_test, NineMessagesInOrder) {
    struct expected_method {
        const char* name;
        std::vector<int32_t> types;
        method handler;
    };
    // Rows stand in the order of registration because they are compared by index. "set" has one
    // code for each argument it takes, all optional, while the host-only messages carry that
    // single code.
    const expected_method expected[] = {
        {"float", {TYPE_FLOAT}, as_method(osc_float)},
        {"int", {TYPE_INTEGER}, as_method(osc_int)},
        {"set", {TYPE_OPTIONAL_SYMBOL, TYPE_OPTIONAL_INTEGER, TYPE_OPTIONAL_INTEGER},
         as_method(osc_set)},
        {"setall", {TYPE_OPTIONAL_SYMBOL}, as_method(osc_setall)},
        {"dspstate", {TYPE_HOST_ONLY}, as_method(osc_dspstate)},
        {"dsp64", {TYPE_HOST_ONLY}, as_method(osc_dsp64)},
        {"assist", {TYPE_HOST_ONLY}, as_method(osc_assist)},
        {"dblclick", {TYPE_HOST_ONLY}, as_method(osc_dblclick)},
        {"reset", {TYPE_OPTIONAL_FLOAT}, as_method(osc_reset)},
    };
    const std::vector<host_method_info> methods = host_class_methods(cls_);
    // Fatal, because the loop below indexes the expected rows by the number of registered
    // messages: a tenth message would read past the array.
    ASSERT_EQ(methods.size(), std::size(expected));
    for (size_t i = 0; i < methods.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "message " << i << " \"" << expected[i].name << "\"");
        EXPECT_EQ(methods[i].name, expected[i].name);
        EXPECT_EQ(methods[i].types, expected[i].types);
        EXPECT_EQ(methods[i].handler, expected[i].handler);
    }
}

TEST_F(registration_test, OnlyIntIsUndocumented) {
    for (const host_method_info& m : host_class_methods(cls_)) {
        SCOPED_TRACE(m.name);
        // Both directions are tested: "int" must carry the mark, and each other message must carry
        // no attribute at all.
        if (m.name != "int") {
            EXPECT_TRUE(m.attributes.empty());
            continue;
        }
        // An attribute is a name paired with its atoms. Both sizes are asserted before an element
        // is taken, so a missing one ends the test instead of indexing an empty vector.
        ASSERT_EQ(m.attributes.size(), 1u);
        EXPECT_EQ(m.attributes[0].first, "undocumented");
        ASSERT_EQ(m.attributes[0].second.size(), 1u);
        EXPECT_EQ(m.attributes[0].second[0].a_type, TYPE_INTEGER);
        EXPECT_EQ(atom_getlong(&m.attributes[0].second[0]), 1);
    }
}

TEST_F(registration_test, AttributesInOrder) {
    struct expected_attribute {
        const char* name;
        const char* type;
        // There is no getter, so the host reads the field from the record at this offset. It has
        // to follow the struct, which is why offsetof supplies it and not a number.
        size_t offset;
        const char* label;
        method setter;
    };
    // The position of a row matters beyond this test: the tests below take index 4 as the size
    // menu, 5 as the antialias switch and 6 as the interpolation menu.
    const expected_attribute expected[] = {
        {"frequency", "float64", offsetof(oscillator, frequency), "Oscillator frequency",
         as_method(frequency_attr_set)},
        {"phase", "float64", offsetof(oscillator, phase), "Phase offset",
         as_method(phase_attr_set)},
        {"buffer", "symbol", offsetof(oscillator, buffer), "External buffer~",
         as_method(buffer_attr_set)},
        {"buffer_offset", "atom_long", offsetof(oscillator, buffer_offset),
         "Offset into buffer~", as_method(buffer_offset_attr_set)},
        {"buffer_sizeinsamps", "atom_long", offsetof(oscillator, buffer_sizeinsamps),
         "buffer~ size override", as_method(buffer_sizeinsamps_attr_set)},
        {"antialias", "atom_long", offsetof(oscillator, antialias), "Band-limited playback (0/1)",
         as_method(antialias_attr_set)},
        {"interpolation", "symbol", offsetof(oscillator, interpolation),
         "Interpolation (linear/cubic)", as_method(interpolation_attr_set)},
    };
    const std::vector<host_attribute_info> attributes = host_class_attributes(cls_);
    ASSERT_EQ(attributes.size(), std::size(expected));
    for (size_t i = 0; i < attributes.size(); ++i) {
        const host_attribute_info& a = attributes[i];
        SCOPED_TRACE(testing::Message() << "attribute " << i << " \"" << expected[i].name << "\"");
        EXPECT_EQ(a.name, expected[i].name);
        EXPECT_EQ(a.type, expected[i].type);
        EXPECT_EQ(a.flags, 0);
        EXPECT_EQ(a.offset, static_cast<int64_t>(expected[i].offset));
        EXPECT_EQ(a.getter, nullptr) << "reading is left to the host";
        EXPECT_EQ(a.setter, expected[i].setter);
        ASSERT_FALSE(a.properties.empty());
        EXPECT_EQ(a.properties[0].first, "label");
        // A label is one symbol even when it contains spaces. "Phase offset" must come back as a
        // single element; two atoms, "Phase" and "offset", would fail here.
        EXPECT_EQ(words(a.properties[0].second), std::vector<std::string>{expected[i].label});
        // The menus have more than their label: a style, and the entries.
        const size_t properties = a.name == "buffer_sizeinsamps" || a.name == "interpolation"
                                      ? 3u
                                      : (a.name == "antialias" ? 2u : 1u);
        EXPECT_EQ(a.properties.size(), properties);
    }
}

TEST_F(registration_test, SizeAttributeIsAMenuOfSizes) {
    const std::vector<host_attribute_info> attributes = host_class_attributes(cls_);
    // Only index 4 is used here, so five attributes are enough. The name check that follows
    // catches a changed order before the properties are compared.
    ASSERT_GE(attributes.size(), 5u);
    const host_attribute_info& size = attributes[4];
    ASSERT_EQ(size.name, "buffer_sizeinsamps");
    ASSERT_EQ(size.properties.size(), 3u);
    EXPECT_EQ(size.properties[1].first, "style");
    EXPECT_EQ(words(size.properties[1].second), std::vector<std::string>{"enum"});
    EXPECT_EQ(size.properties[2].first, "enumvals");
    const std::vector<atom>& values = size.properties[2].second;
    // The kinds are checked first, since words() would give the same text for symbols that spell
    // these numbers.
    for (const atom& a : values) EXPECT_EQ(a.a_type, TYPE_INTEGER);
    // After -1 and 0 come the powers of two from 2^4 = 16 to 2^16 = 65536, thirteen of them, which
    // makes fifteen entries.
    EXPECT_EQ(words(values),
              (std::vector<std::string>{"-1", "0", "16", "32", "64", "128", "256", "512", "1024",
                                        "2048", "4096", "8192", "16384", "32768", "65536"}));
}

TEST_F(registration_test, ModeAttributesAreASwitchAndAMenu) {
    const std::vector<host_attribute_info> attributes = host_class_attributes(cls_);
    ASSERT_EQ(attributes.size(), 7u);
    const host_attribute_info& antialias = attributes[5];
    ASSERT_EQ(antialias.properties.size(), 2u);
    EXPECT_EQ(antialias.properties[1].first, "style");
    // A switch needs no list of entries, so it stops at two properties; the interpolation menu
    // below has its entries as a third.
    EXPECT_EQ(words(antialias.properties[1].second), std::vector<std::string>{"onoff"});
    const host_attribute_info& interpolation = attributes[6];
    ASSERT_EQ(interpolation.properties.size(), 3u);
    EXPECT_EQ(words(interpolation.properties[1].second), std::vector<std::string>{"enum"});
    EXPECT_EQ(words(interpolation.properties[2].second),
              (std::vector<std::string>{"linear", "cubic"}));
}

TEST_F(registration_test, GlobalsAndDefaultTable) {
    ASSERT_NE(common_syms, nullptr);
    // Having no buffer is represented by the empty symbol and not by null, so an empty buffer name
    // and no buffer at all are the same selection.
    EXPECT_EQ(no_buffer_symbol(), common_syms->empty);
    // gensym returns the same pointer for the same name, so comparing pointers is enough to
    // compare names.
    EXPECT_EQ(sym_frequency, gensym("frequency"));
    EXPECT_EQ(sym_phase, gensym("phase"));
    EXPECT_EQ(sym_buffer_class, gensym("buffer~"));
    ASSERT_NE(table_cache, nullptr);
    // No oscillator is made in this test, so the table must be cached without one asking for it.
    const wavetable* table = table_peek(no_buffer_symbol());
    ASSERT_NE(table, nullptr) << "no default table under the no-buffer symbol";
    EXPECT_EQ(table->size, cosine_table_size);
}

}  // namespace

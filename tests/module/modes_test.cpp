// The attributes "antialias" and "interpolation": defaults, creation pairs,
// setting and reading back, and refusals that log and change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/module/dsp_fixture.h"

namespace {

// Drives the two playback modes through the host's attribute calls and reads each result back the
// same way, so the tests see what a patch would see. The two getters turn the host's reply into
// one plain value, and a reply of the wrong length or type becomes a value that no valid mode has,
// so the comparison after it fails. Log checks take the host's log and empty it, so a test that
// counts lines must drain it right before the step it counts.
class modes_test : public dsp_fixture {
protected:
    static std::vector<atom> get(oscillator* x, const std::string& name) {
        std::vector<atom> value;
        EXPECT_TRUE(host_attr_get(as_object(x), name, &value)) << name;
        return value;
    }
    static std::string interpolation_of(oscillator* x) {
        const std::vector<atom> v = get(x, "interpolation");
        return v.size() == 1 && v[0].a_type == TYPE_SYMBOL ? v[0].a_w.w_sym->s_name : "?";
    }
    static int64_t antialias_of(oscillator* x) {
        const std::vector<atom> v = get(x, "antialias");
        return v.size() == 1 && v[0].a_type == TYPE_INTEGER ? v[0].a_w.w_long : -99;
    }
};

TEST_F(modes_test, DefaultsAreLinearWithoutCopies) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(antialias_of(x), 0);
    EXPECT_EQ(interpolation_of(x), "linear");
}

TEST_F(modes_test, CreationPairsSetBothAndCombine) {
    oscillator* x = make_osc(atoms(220.0, "@antialias", 1, "@interpolation", "cubic"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(antialias_of(x), 1);
    EXPECT_EQ(interpolation_of(x), "cubic");
    EXPECT_DOUBLE_EQ(x->frequency, 220.0);
    EXPECT_TRUE(host_take_log().empty());
}

TEST_F(modes_test, AcceptedValuesReadBack) {
    oscillator* x = make_osc();
    ASSERT_NE(x, nullptr);
    struct row {
        const char* name;
        atom value;
        int64_t antialias;
        const char* interpolation;
    };
    // The rows build on each other on one instance: the third sets only antialias and still
    // expects the cubic left by the second. Whole floats such as 1.0 count as the integer and read
    // back as one.
    const row rows[] = {
        {"antialias", atom_of(1), 1, "linear"},
        {"interpolation", atom_of("cubic"), 1, "cubic"},
        {"antialias", atom_of(0.0), 0, "cubic"},
        {"antialias", atom_of(1.0), 1, "cubic"},
        {"interpolation", atom_of("linear"), 1, "linear"},
        {"antialias", atom_of(0), 0, "linear"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(set_attr(x, r.name, {r.value}), 0) << r.name;
        EXPECT_EQ(antialias_of(x), r.antialias) << r.name;
        EXPECT_EQ(interpolation_of(x), r.interpolation) << r.name;
    }
    EXPECT_TRUE(host_take_log().empty());
}

TEST_F(modes_test, ValuesOutsideTheSetAreRefusedWithALogLine) {
    const std::string antialias_line = "orvix~: antialias must be 0 or 1";
    const std::string interpolation_line = "orvix~: interpolation must be linear or cubic";
    struct row {
        const char* name;
        atom value;
        // A reference to one of the two strings above, which must outlive the rows.
        const std::string& line;
    };
    const row rows[] = {
        {"antialias", atom_of(2), antialias_line},
        {"antialias", atom_of(-1), antialias_line},
        {"antialias", atom_of(0.5), antialias_line},
        {"antialias", atom_of("on"), antialias_line},
        {"interpolation", atom_of("quintic"), interpolation_line},
        {"interpolation", atom_of("Cubic"), interpolation_line},
        {"interpolation", atom_of(1), interpolation_line},
    };
    for (const row& r : rows) {
        // Both modes start away from their defaults, so a refusal that fell back to 0 and linear
        // would show as a change.
        oscillator* x = make_osc(atoms("@antialias", 1, "@interpolation", "cubic"));
        ASSERT_NE(x, nullptr);
        // Drops whatever creation logged, so the single line counted below belongs to the refusal.
        host_take_log();
        EXPECT_EQ(set_attr(x, r.name, {r.value}), -1) << r.name;
        const std::vector<std::string> log = host_take_log();
        ASSERT_EQ(log.size(), 1u) << r.name;
        EXPECT_NE(log[0].find(r.line), std::string::npos) << log[0];
        EXPECT_EQ(antialias_of(x), 1) << r.name << ": unchanged";
        EXPECT_EQ(interpolation_of(x), "cubic") << r.name << ": unchanged";
    }
}

TEST_F(modes_test, RefusedCreationPairLogsAndKeepsTheDefault) {
    oscillator* x = make_osc(atoms("@interpolation", "sinc", "@antialias", 3));
    ASSERT_NE(x, nullptr);
    // One line for each refused pair: the first refusal neither stops the second pair nor the
    // creation.
    EXPECT_EQ(host_take_log().size(), 2u);
    EXPECT_EQ(antialias_of(x), 0);
    EXPECT_EQ(interpolation_of(x), "linear");
}

}  // namespace

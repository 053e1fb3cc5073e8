// Shared set-up of the frequency, phase, chain and routine tests: instances,
// test.source~ signals and buffers made through the host and cleaned up
// after each test, and a sample comparison that names the first difference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/embed.h"
#include "object/routines.h"
#include "records/oscillator.h"
#include "tables/wavetable.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"
#include "tests/support/signal_source.h"

constexpr double test_rate = 44100.0;

// Equal within tolerance; two NaNs count as equal. With tolerance 0 the
// values must be identical (bit for bit but for the sign of zero).
inline bool samples_match(double actual, double expected, double tolerance) {
    if (std::isnan(actual) || std::isnan(expected)) return std::isnan(actual) && std::isnan(expected);
    if (tolerance == 0.0) return actual == expected;
    return std::fabs(actual - expected) <= tolerance;
}

// Success, or the index and values of the first sample that differs.
inline ::testing::AssertionResult same_samples(const std::vector<double>& actual,
                                               const std::vector<double>& expected,
                                               double tolerance) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << actual.size() << " samples, expected " << expected.size();
    }
    for (size_t n = 0; n < actual.size(); ++n) {
        if (!samples_match(actual[n], expected[n], tolerance)) {
            return ::testing::AssertionFailure()
                   << "first difference at sample " << n << ": " << std::hexfloat << actual[n]
                   << " (" << std::defaultfloat << actual[n] << "), expected " << std::hexfloat
                   << expected[n] << " (" << std::defaultfloat << expected[n]
                   << "), tolerance " << tolerance;
        }
    }
    return ::testing::AssertionSuccess();
}

class dsp_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        module_env_start();
        static bool registered = false;
        if (!registered) {
            signal_source_register();
            registered = true;
        }
        host_set_samplerate(test_rate);
        host_set_vector_size(64);
        host_take_log();
    }

    void TearDown() override {
        free_objects();
        for (const std::string& name : buffers_) host_buffer_free(name);
        host_set_samplerate(test_rate);
        host_set_vector_size(64);
        host_take_log();
    }

    // Stops audio and destroys every object made so far (buffers stay).
    void free_objects() {
        host_dsp_off();
        for (object* o : objects_) host_free_object(o);
        objects_.clear();
    }

    oscillator* make_osc(const std::vector<atom>& args = {}) {
        oscillator* x = new_osc(args);
        if (x != nullptr) objects_.push_back(as_object(x));
        return x;
    }

    // A test.source~ playing samples, connected to inlet of x.
    object* feed(oscillator* x, int32_t inlet, const std::vector<double>& samples) {
        object* source = signal_source_new(samples);
        EXPECT_NE(source, nullptr);
        if (source == nullptr) return nullptr;
        objects_.push_back(source);
        std::string error;
        EXPECT_TRUE(host_connect(source, 0, as_object(x), inlet, &error)) << error;
        return source;
    }

    void make_buffer(const std::string& name, int32_t channels, const std::vector<float>& samples) {
        std::string error;
        ASSERT_TRUE(host_buffer_set(name, channels, samples, &error)) << error;
        buffers_.push_back(name);
    }

    static void send(oscillator* x, int64_t inlet, const std::string& selector,
                     const std::vector<atom>& args) {
        std::string error;
        EXPECT_TRUE(host_send(as_object(x), inlet, selector, args, &error)) << error;
    }

    static int64_t set_attr(oscillator* x, const std::string& name, const std::vector<atom>& args) {
        std::string error;
        const int64_t result = host_attr_set(as_object(x), name, args, &error);
        EXPECT_TRUE(error.empty()) << error;
        return result;
    }

    static void dsp_on() {
        std::string error;
        ASSERT_TRUE(host_dsp_on(&error)) << error;
    }

    // The last vector of x's outlet.
    static std::vector<double> outlet(object* x) {
        const double* v = host_outlet_vector(x, 0);
        if (v == nullptr) return {};
        return std::vector<double>(v, v + host_vector_size());
    }
    static std::vector<double> outlet(oscillator* x) { return outlet(as_object(x)); }

    // The next `samples` samples of x's outlet, whole vectors run for them.
    static std::vector<double> record(oscillator* x, size_t samples) {
        std::vector<double> all;
        all.reserve(samples);
        while (all.size() < samples) {
            host_run_vectors(1);
            const double* v = host_outlet_vector(as_object(x), 0);
            if (v == nullptr) break;
            const size_t n = std::min(static_cast<size_t>(host_vector_size()), samples - all.size());
            all.insert(all.end(), v, v + n);
        }
        return all;
    }

    // The host-form routine dsp_add64 gets for one of the five.
    static perform_routine routine_of(oscillator_routine r) {
        if (r == perform_scalar) return perform_host_form<perform_scalar>;
        if (r == perform_unrolled4) return perform_host_form<perform_unrolled4>;
        if (r == perform_freq_signal) return perform_host_form<perform_freq_signal>;
        if (r == perform_freq_phase_signals) return perform_host_form<perform_freq_phase_signals>;
        if (r == perform_phase_signal) return perform_host_form<perform_phase_signal>;
        return nullptr;
    }

    std::vector<object*> objects_;
    std::vector<std::string> buffers_;
};

// The audio chain in lock-step: order, connected inlets, summing, the
// per-object disable flag, removal, rebuilds and "dspstate".
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "host/vector_sum.h"
#include "tests/host/probe.h"
#include "tests/support/signal_source.h"

namespace {

class audio_test : public host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        signal_source_register();
    }

    static void connect(void* from, int32_t outlet, void* to, int32_t inlet) {
        std::string error;
        ASSERT_TRUE(host_connect(static_cast<object*>(from), outlet, static_cast<object*>(to),
                                 inlet, &error))
            << error;
    }
};

// The first sample where got and expected differ, or -1.
int first_difference(const std::vector<double>& got, const std::vector<double>& expected) {
    if (got.size() != expected.size()) return 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) return static_cast<int>(i);
    }
    return -1;
}

std::string show_difference(const std::vector<double>& got, const std::vector<double>& expected) {
    int i = first_difference(got, expected);
    if (i < 0) return "equal";
    if (got.size() != expected.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
    }
    return "sample " + std::to_string(i) + ": " + std::to_string(got[static_cast<size_t>(i)]) +
           ", expected " + std::to_string(expected[static_cast<size_t>(i)]);
}

TEST_F(audio_test, chain_follows_the_connections_and_keeps_creation_order_otherwise) {
    // Created against the signal flow: a feeds b, b feeds c; d stands alone.
    probe* c = new_probe();
    probe* d = new_probe();
    probe* b = new_probe();
    probe* a = new_probe();
    connect(a, 0, b, 0);
    connect(b, 0, c, 0);
    ASSERT_TRUE(host_dsp_on());
    const std::vector<object*> expected{as_object(d), as_object(a), as_object(b), as_object(c)};
    EXPECT_EQ(probe_detail::dsp_order(), expected);
    EXPECT_TRUE(host_dsp_is_on());
}

TEST_F(audio_test, dsp64_gets_the_connected_inlets_the_rate_and_the_vector_size) {
    host_set_samplerate(48000.0);
    host_set_vector_size(16);
    probe* source = new_probe(atoms(0));
    probe* x = new_probe(atoms(3));
    connect(source, 0, x, 0);
    connect(source, 0, x, 2);
    ASSERT_TRUE(host_dsp_on());
    ASSERT_EQ(x->connected_count, 3);
    EXPECT_EQ(x->connected[0], 1);
    EXPECT_EQ(x->connected[1], 0);
    EXPECT_EQ(x->connected[2], 1);
    EXPECT_EQ(x->dsp_rate, 48000.0);
    EXPECT_EQ(x->dsp_vector, 16);
    EXPECT_EQ(sys_getsr(), 48000.0f);
    EXPECT_EQ(host_object_routine(as_object(x)), &probe_detail::probe_perform);
    EXPECT_EQ(x->dspstate_last, 1) << "dspstate 1 follows dsp64";
}

TEST_F(audio_test, inlets_sum_their_connections_and_are_zero_when_unconnected) {
    host_set_vector_size(8);
    object* ramp = signal_source_new({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    probe* constant = new_probe(atoms(0, "@offset", 100.0));
    probe* x = new_probe(atoms(2, "@offset", 0.5));
    connect(ramp, 0, x, 0);
    connect(constant, 0, x, 0);
    EXPECT_EQ(host_outlet_vector(as_object(x), 0), nullptr) << "no chain yet";
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(outlet(x), std::vector<double>(8, 0.0)) << "zeros before any audio ran";

    host_run_vectors(1);
    std::vector<double> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(i + 100.0 + 0.5);
    EXPECT_EQ(first_difference(outlet(x), expected), -1) << show_difference(outlet(x), expected);

    host_run_vectors(1);  // each vector is computed afresh from its sources
    for (double& v : expected) v += 8.0;
    EXPECT_EQ(first_difference(outlet(x), expected), -1) << show_difference(outlet(x), expected);
    EXPECT_EQ(host_vectors_done(), 2);
    EXPECT_EQ(x->performed, 2);
}

// Every sample of a sum, at vector sizes that leave every part of a wide
// register's loop a remainder, and with as many sources as one sum step adds,
// one more, and runs of several steps: each source added in turn, in
// connection order, which is not the chain's. The samples span many
// magnitudes, so that another order or grouping would round differently.
TEST_F(audio_test, inlets_sum_every_sample_at_any_vector_size) {
    std::mt19937 rng(20261230);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 60);
    const int32_t counts[] = {3, 1, 2, most_sources_a_step, most_sources_a_step + 1,
                              2 * most_sources_a_step + 3};
    for (int32_t size : {1, 3, 4, 5, 16, 17, 21, 33, 64, 100}) {
        for (int32_t count : counts) {
            host_set_vector_size(size);
            host_set_keep_outlet_vectors(false);
            std::vector<std::vector<double>> samples(static_cast<size_t>(count));
            std::vector<object*> sources;
            for (std::vector<double>& source : samples) {
                for (int32_t i = 0; i < size; ++i) {
                    source.push_back(std::ldexp(mantissa(rng), exponent(rng)));
                }
                sources.push_back(signal_source_new(source));
            }
            probe* x = new_probe(atoms(1));
            std::vector<size_t> order(sources.size());
            std::iota(order.begin(), order.end(), size_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t k : order) connect(sources[k], 0, x, 0);
            ASSERT_TRUE(host_dsp_on());
            host_run_vectors(1);
            std::vector<double> expected;
            for (size_t i = 0; i < static_cast<size_t>(size); ++i) {
                double sum = samples[order[0]][i];
                for (size_t k = 1; k < order.size(); ++k) sum += samples[order[k]][i];
                expected.push_back(sum);
            }
            EXPECT_EQ(first_difference(outlet(x), expected), -1)
                << "vector size " << size << ", " << count
                << " sources: " << show_difference(outlet(x), expected);
            host_dsp_off();
            for (object* source : sources) host_free_object(source);
            host_free_object(as_object(x));
        }
    }
}

// Sums keep the order the connections were made in, whatever the chain
// order: with 1e16, -1e16 and 1 only that order gives 1 (1 + 1e16 rounds to
// 1e16). Both with outlet vectors kept and reused.
TEST_F(audio_test, inlets_sum_in_connection_order) {
    for (bool keep : {true, false}) {
        host_set_keep_outlet_vectors(keep);
        probe* one = new_probe(atoms(0, "@offset", 1.0));  // first in the chain
        probe* big = new_probe(atoms(0, "@offset", 1e16));
        probe* minus_big = new_probe(atoms(0, "@offset", -1e16));
        probe* x = new_probe(atoms(1));
        connect(big, 0, x, 0);
        connect(minus_big, 0, x, 0);
        connect(one, 0, x, 0);
        ASSERT_TRUE(host_dsp_on());
        host_run_vectors(1);
        EXPECT_EQ(outlet(x), std::vector<double>(static_cast<size_t>(host_vector_size()), 1.0))
            << "keep " << keep;
        for (probe* p : {one, big, minus_big, x}) host_free_object(as_object(p));
    }
}

// With reused vectors: fan-in against the chain order, fan-out, an outlet
// read directly, an unconnected inlet; then a disabled source and a freed one
// feed zeros, never what another object left in a reused vector.
TEST_F(audio_test, reused_vectors_give_the_sums_of_kept_ones) {
    host_set_vector_size(8);
    host_set_keep_outlet_vectors(false);
    object* ramp = signal_source_new({0, 1, 2, 3, 4, 5, 6, 7});
    probe* hundred = new_probe(atoms(0, "@offset", 100.0));
    probe* thousand = new_probe(atoms(0, "@offset", 1000.0));
    probe* mix = new_probe(atoms(2, "@offset", 0.5));  // inlet 1 stays unconnected
    probe* shifted = new_probe(atoms(1, "@offset", 0.25));
    probe* sink = new_probe(atoms(1));
    connect(thousand, 0, mix, 0);
    connect(ramp, 0, mix, 0);
    connect(hundred, 0, mix, 0);
    connect(ramp, 0, shifted, 0);
    connect(mix, 0, sink, 0);
    connect(shifted, 0, sink, 0);
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(host_outlet_vector(as_object(mix), 0), nullptr) << "a reused vector is not shown";

    auto expect_sink = [&](double sources, const char* what) {
        host_run_vectors(1);
        std::vector<double> expected;
        for (int i = 0; i < 8; ++i) expected.push_back((sources + i + 0.5) + (i + 0.25));
        EXPECT_EQ(first_difference(outlet(sink), expected), -1)
            << what << ": " << show_difference(outlet(sink), expected);
    };
    expect_sink(1100.0, "every source");
    host_set_disabled(as_object(hundred), true);
    expect_sink(1000.0, "a disabled source");
    host_set_disabled(as_object(hundred), false);
    expect_sink(1100.0, "enabled again");
    host_free_object(as_object(thousand));
    expect_sink(100.0, "a freed source");
    host_set_keep_outlet_vectors(true);
}

TEST_F(audio_test, connections_are_checked) {
    probe* a = new_probe(atoms(1));
    probe* b = new_probe(atoms(2));
    struct row {
        int32_t outlet;
        int32_t inlet;
        const char* expected;
        const char* reason;
    };
    const row rows[] = {
        {1, 0, "test.probe~ has no signal outlet 1", "a message outlet"},
        {2, 0, "test.probe~ has no signal outlet 2", "past the outlets"},
        {-1, 0, "test.probe~ has no signal outlet -1", "negative outlet"},
        {0, 2, "test.probe~ has no signal inlet 2", "past the signal inlets"},
    };
    for (const row& r : rows) {
        std::string error;
        EXPECT_FALSE(host_connect(as_object(a), r.outlet, as_object(b), r.inlet, &error)) << r.reason;
        EXPECT_EQ(error, r.expected) << r.reason;
    }
    std::string error;
    ASSERT_TRUE(host_connect(as_object(a), 0, as_object(b), 1));
    EXPECT_FALSE(host_connect(as_object(a), 0, as_object(b), 1, &error));
    EXPECT_EQ(error, "that connection exists already");
    EXPECT_TRUE(host_disconnect(as_object(a), 0, as_object(b), 1));
    EXPECT_FALSE(host_disconnect(as_object(a), 0, as_object(b), 1, &error));
    EXPECT_EQ(error, "no such connection");
    EXPECT_FALSE(host_connect(nullptr, 0, as_object(b), 0, &error));
}

TEST_F(audio_test, a_cycle_is_refused_and_the_running_chain_stays) {
    probe* a = new_probe(atoms(1, "@offset", 1.0));
    probe* b = new_probe(atoms(1));
    probe* c = new_probe(atoms(1));
    connect(a, 0, b, 0);
    ASSERT_TRUE(host_dsp_on());
    connect(b, 0, c, 0);
    connect(c, 0, a, 0);
    std::string error;
    EXPECT_FALSE(host_dsp_on(&error));
    EXPECT_NE(error.find("loop"), std::string::npos) << error;
    EXPECT_TRUE(host_dsp_is_on());
    host_run_vectors(1);
    EXPECT_EQ(outlet(b), std::vector<double>(static_cast<size_t>(host_vector_size()), 1.0))
        << "the chain built before the cycle still runs";

    probe* self = new_probe(atoms(1));
    ASSERT_TRUE(host_disconnect(as_object(c), 0, as_object(a), 0));
    connect(self, 0, self, 0);
    EXPECT_FALSE(host_dsp_on(&error)) << "an object feeding itself";
}

TEST_F(audio_test, lock_step_runs_exactly_the_vectors_asked_for) {
    probe* x = new_probe();
    host_run_vectors(3);
    EXPECT_EQ(x->performed, 0) << "no chain, no audio";
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(5);
    host_run_vectors(0);
    host_run_vectors(-2);
    EXPECT_EQ(host_vectors_done(), 5);
    EXPECT_EQ(x->performed, 5);
    host_dsp_off();
    EXPECT_FALSE(host_dsp_is_on());
    EXPECT_EQ(x->dspstate_last, 0);
    EXPECT_EQ(x->dspstate_calls, 2);
    host_run_vectors(4);
    EXPECT_EQ(x->performed, 5) << "audio is off";
    host_dsp_off();
    EXPECT_EQ(x->dspstate_calls, 2) << "off again is no change of state";
}

TEST_F(audio_test, a_disabled_object_is_called_and_leaves_its_outlet_alone) {
    probe* x = new_probe(atoms(0, "@offset", 2.0));
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(1);
    host_set_disabled(as_object(x), true);
    EXPECT_EQ(x->header.z_disabled, 1);
    x->offset = 3.0;
    host_run_vectors(2);
    EXPECT_EQ(x->performed, 1);
    EXPECT_EQ(outlet(x), std::vector<double>(static_cast<size_t>(host_vector_size()), 2.0));
    host_set_disabled(as_object(x), false);
    host_run_vectors(1);
    EXPECT_EQ(outlet(x), std::vector<double>(static_cast<size_t>(host_vector_size()), 3.0));
}

TEST_F(audio_test, a_freed_source_falls_silent_downstream) {
    probe* source = new_probe(atoms(0, "@offset", 5.0));
    probe* x = new_probe(atoms(1));
    connect(source, 0, x, 0);
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(1);
    EXPECT_EQ(outlet(x)[0], 5.0);
    host_free_object(as_object(source));
    host_run_vectors(1);
    EXPECT_EQ(outlet(x), std::vector<double>(static_cast<size_t>(host_vector_size()), 0.0));
    EXPECT_EQ(x->performed, 2);
}

TEST_F(audio_test, dsp_on_while_on_rebuilds_with_the_new_settings) {
    probe* x = new_probe();
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(3);
    host_set_samplerate(96000.0);
    host_set_vector_size(32);
    host_set_vector_size(0);       // ignored
    host_set_vector_size(1 << 20);  // ignored
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(x->dsp64_calls, 2);
    EXPECT_EQ(x->dsp_rate, 96000.0);
    EXPECT_EQ(x->dsp_vector, 32);
    EXPECT_EQ(host_vectors_done(), 0) << "counted from the last dsp on";
    EXPECT_EQ(outlet(x).size(), 32u);
    host_run_vectors(1);
    EXPECT_EQ(x->performed, 4);
}

TEST_F(audio_test, quit_stops_audio_and_destroys_every_object) {
    new_probe();
    ASSERT_TRUE(host_dsp_on());
    host_run_vectors(1);
    host_quit();
    EXPECT_FALSE(host_running());
    EXPECT_FALSE(host_dsp_is_on());
    host_quit();  // idempotent
    host_init(quiet_options());
    EXPECT_FALSE(host_dsp_is_on());
    ASSERT_TRUE(host_dsp_on());
    EXPECT_EQ(probe_detail::dsp_order().size(), 1u) << "the new session has no objects";
}

}  // namespace

// Random chains of probes, outlet vectors reused, on one thread and on
// several: each probe's outlet is its offset plus everything reaching its
// inlets, worked out here from the connections alone. A vector still to be
// read that another object wrote over, on this thread or another, would show
// in some probe's value. Offsets are powers of two, so values are exact sums.
// The probes come in layers of 24, each fed from the layers before, so that
// the levels are wide enough to share.
TEST_F(audio_test, live_vectors_never_share_memory) {
    host_set_vector_size(16);
    host_set_keep_outlet_vectors(false);
    constexpr int layer = 24;
    for (int32_t threads : {1, 2, 5, 8}) {
        host_set_threads(threads);
        std::mt19937 random(7);
        for (int round = 0; round < 8; ++round) {
            const int count = 20 + round * 12;
            std::vector<probe*> probes;
            std::vector<std::vector<int>> sources(static_cast<size_t>(count));  // per probe, inlet 0
            std::vector<std::vector<int>> second(static_cast<size_t>(count));   // inlet 1
            for (int i = 0; i < count; ++i) {
                probes.push_back(new_probe(atoms(2, "@offset", std::ldexp(1.0, i % 40))));
                const int before = i / layer * layer;
                if (before == 0) continue;
                const int fan_in = static_cast<int>(random() % 12);
                for (int k = 0; k < fan_in; ++k) {
                    const int from = static_cast<int>(random() % static_cast<unsigned>(before));
                    const int inlet = random() % 3 == 0 ? 1 : 0;
                    auto& list = (inlet == 1 ? second : sources)[static_cast<size_t>(i)];
                    if (std::find(list.begin(), list.end(), from) != list.end()) continue;
                    list.push_back(from);
                    connect(probes[static_cast<size_t>(from)], 0, probes[static_cast<size_t>(i)], inlet);
                }
            }
            ASSERT_TRUE(host_dsp_on());
            host_run_vectors(2);
            std::vector<double> value(static_cast<size_t>(count));
            std::vector<bool> read(static_cast<size_t>(count), false);
            for (int i = 0; i < count; ++i) {
                double v = std::ldexp(1.0, i % 40);
                for (const auto* list : {&sources, &second}) {
                    for (int from : (*list)[static_cast<size_t>(i)]) {
                        v += value[static_cast<size_t>(from)];
                        read[static_cast<size_t>(from)] = true;
                    }
                }
                value[static_cast<size_t>(i)] = v;
            }
            // Only outlets nobody reads keep their vectors; every value reaches one of them.
            for (int i = 0; i < count; ++i) {
                if (read[static_cast<size_t>(i)]) continue;
                EXPECT_EQ(outlet(probes[static_cast<size_t>(i)]),
                          std::vector<double>(16, value[static_cast<size_t>(i)]))
                    << threads << " threads, round " << round << ", probe " << i;
            }
            for (probe* p : probes) host_free_object(as_object(p));
        }
    }
    host_set_threads(1);
    host_set_keep_outlet_vectors(true);
}

// Sums whose bits depend on the order of their additions, on 1, 2, 5 and 8
// threads: every sample of every sink must be its offset plus each inlet's
// connections added one by one in connection order, worked out here. The
// sources are wide layers (so their level is shared out in runs), summed in
// their own order (each run adds its part after the run before it), in
// reverse (summed by sample range instead), into several inlets at once,
// and from two levels, first all of one then all of the other, or taken in
// turn from each.
TEST_F(audio_test, sums_keep_connection_order_on_every_thread_count) {
    host_set_vector_size(64);
    host_set_keep_outlet_vectors(false);
    constexpr int width = 48;
    // Offsets of mixed size, so that another order of additions rounds otherwise.
    auto offset_of = [](int k) { return (k % 3 == 0 ? 1e8 : 1.0) * (0.1 + 0.37 * k) + 1e-9 * k; };
    for (int32_t threads : {1, 2, 5, 8}) {
        host_set_threads(threads);
        std::vector<probe*> first, second;
        std::vector<double> first_value, second_value;
        for (int k = 0; k < width; ++k) {
            first.push_back(new_probe(atoms(0, "@offset", offset_of(k))));
            first_value.push_back(offset_of(k));
        }
        for (int k = 0; k < width; ++k) {  // second level: each fed by one of the first
            const double offset = offset_of(k + width);
            second.push_back(new_probe(atoms(1, "@offset", offset)));
            connect(first[static_cast<size_t>(k)], 0, second.back(), 0);
            second_value.push_back(offset + first_value[static_cast<size_t>(k)]);
        }
        struct sink_case {
            const char* name;
            std::vector<std::pair<probe*, double>> inlet[2];  // sources in connection order
        };
        std::vector<sink_case> cases(5);
        cases[0].name = "one level, in order";
        cases[1].name = "one level, reversed";
        cases[2].name = "two inlets: every other source, and in order";
        cases[3].name = "two levels, one after the other";
        cases[4].name = "two levels, in turn";
        for (int k = 0; k < width; ++k) {
            const auto i = static_cast<size_t>(k);
            cases[0].inlet[0].emplace_back(first[i], first_value[i]);
            cases[1].inlet[0].emplace_back(first[width - 1 - i], first_value[width - 1 - i]);
            if (k % 2 == 0) cases[2].inlet[0].emplace_back(first[i], first_value[i]);
            cases[2].inlet[1].emplace_back(first[i], first_value[i]);
            cases[3].inlet[0].emplace_back(first[i], first_value[i]);
            cases[4].inlet[0].emplace_back(first[i], first_value[i]);
            cases[4].inlet[0].emplace_back(second[i], second_value[i]);
        }
        for (int k = 0; k < width; ++k) {
            cases[3].inlet[0].emplace_back(second[static_cast<size_t>(k)], second_value[static_cast<size_t>(k)]);
        }
        std::vector<probe*> sinks;
        std::vector<double> expected;
        for (const sink_case& c : cases) {
            sinks.push_back(new_probe(atoms(2, "@offset", 0.25)));
            double value = 0.25;
            for (int inlet = 0; inlet < 2; ++inlet) {
                if (c.inlet[inlet].empty()) continue;
                double sum = c.inlet[inlet][0].second;
                for (size_t k = 1; k < c.inlet[inlet].size(); ++k) sum += c.inlet[inlet][k].second;
                for (const auto& source : c.inlet[inlet]) connect(source.first, 0, sinks.back(), inlet);
                value += sum;
            }
            expected.push_back(value);
        }
        ASSERT_TRUE(host_dsp_on());
        host_run_vectors(3);
        for (size_t s = 0; s < sinks.size(); ++s) {
            const std::vector<double> want(64, expected[s]);
            EXPECT_EQ(outlet(sinks[s]), want)
                << threads << " threads, " << cases[s].name << ": " << show_difference(outlet(sinks[s]), want);
        }
        for (auto* list : {&first, &second, &sinks}) {
            for (probe* p : *list) host_free_object(as_object(p));
        }
    }
    host_set_threads(1);
    host_set_keep_outlet_vectors(true);
}

// Every allocation of a scenario failing in turn. Each scenario runs once to
// count the host allocator's calls, then once for each call N with call N
// failing, each run in a process of its own (a fresh host and module). Every
// run must end without a crash and give back every byte; the instance then
// plays the new table, its previous one or the cosine, and a line in the log
// says memory ran out when it is not the new table; and the same request once
// more, with memory to spare, plays the new table and says nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "host/embed.h"
#include "host/memory.h"
#include "object/module.h"
#include "tests/support/atoms.h"

namespace {

constexpr double rate = 44100.0;
constexpr int32_t vector_size = 64;
// The frequency plays a period in 64 samples, whatever the table.
constexpr double frequency = rate / 64.0;
constexpr float new_value = 0.5f;
constexpr float old_value = -0.5f;

enum class heard { new_table, previous_table, cosine, other };

const char* heard_name(heard h) {
    switch (h) {
    case heard::new_table: return "the new table";
    case heard::previous_table: return "the previous table";
    case heard::cosine: return "the cosine";
    case heard::other: return "something else";
    }
    return "";
}

// What a vector is: a constant of one of the two buffers' values, or a
// sinusoid at the frequency (s[k+1] + s[k-1] = 2 cos(w) s[k], to the table's
// interpolation error).
heard classify(const double* v) {
    if (v == nullptr) return heard::other;
    auto constant = [&](double c) {
        for (int32_t k = 0; k < vector_size; ++k)
            if (v[k] != c) return false;
        return true;
    };
    if (constant(new_value)) return heard::new_table;
    if (constant(old_value)) return heard::previous_table;
    const double twice_cos = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double largest = 0.0;
    for (int32_t k = 1; k + 1 < vector_size; ++k) {
        if (!(std::fabs(v[k + 1] + v[k - 1] - twice_cos * v[k]) <= 1e-6)) return heard::other;
        largest = std::max(largest, std::fabs(v[k]));
    }
    return largest > 0.5 && largest <= 1.0 + 1e-6 ? heard::cosine : heard::other;
}

// What the module keeps for the life of the process: the 16384 cosines its
// default table is made from, as doubles.
constexpr int64_t kept_bytes = 16384 * 8;

// One run of a scenario, in the child process.
struct scenario_run {
    object* osc = nullptr;
    std::vector<object*> others;
    std::vector<std::string> buffers;
};

struct scenario {
    const char* name;
    // Before the counted calls: the patch as the request finds it.
    std::function<void(scenario_run*)> set_up;
    // The counted calls: the request and what makes it heard.
    std::function<void(scenario_run*)> act;
    bool plays = true;  // false: the act ends the host (quit)
};

void buffer(scenario_run* r, const std::string& name, int64_t frames, float value) {
    host_buffer_set(name, 1, std::vector<float>(static_cast<size_t>(frames), value));
    r->buffers.push_back(name);
}

object* oscillator(const std::vector<atom>& args) {
    return host_new_object("orvix~", args);
}

void send(object* x, const std::string& selector, const std::vector<atom>& args) {
    host_send(x, 0, selector, args);
    host_idle();  // the deferred request, in its turn
}

void play(int64_t vectors = 2) { host_run_vectors(vectors); }

// A refresh of a window the instance plays, interpolated as it says.
scenario refresh_of(const char* name, const char* interpolation) {
    return {name,
            [interpolation](scenario_run* r) {
                buffer(r, "w", 1024, old_value);
                r->osc = oscillator(atoms(frequency, "@interpolation", interpolation));
                host_dsp_on();
                send(r->osc, "set", atoms("w", 0, 512));
                play();
                buffer(r, "w", 1024, new_value);
            },
            [](scenario_run* r) {
                send(r->osc, "set", atoms("w", 0, 512));
                play();
            }};
}

// A name past the key's text on the stack: its key is written into memory
// from the allocator.
const std::string long_name = std::string(600, 'w');

const scenario scenarios[] = {
    {"creation with a buffer window",
     [](scenario_run* r) { buffer(r, "w", 1024, new_value); },
     [](scenario_run* r) {
         r->osc = oscillator(atoms(frequency, 0.0, 16, "w", "@buffer_sizeinsamps", 256));
         host_idle();
         host_dsp_on();
         play();
     }},
    {"a selection in the chain",
     [](scenario_run* r) {
         buffer(r, long_name, 1024, new_value);
         r->osc = oscillator(atoms(frequency));
         host_dsp_on();
         play();
     },
     [](scenario_run* r) {
         send(r->osc, "set", atoms(long_name.c_str(), 0, 512));
         play();
     }},
    {"a selection out of the chain",
     [](scenario_run* r) {
         buffer(r, "w", 1024, new_value);
         r->osc = oscillator(atoms(frequency));
     },
     [](scenario_run* r) {
         send(r->osc, "setall", atoms("w"));
         host_dsp_on();
         play();
     }},
    refresh_of("a refresh", "linear"),
    refresh_of("a refresh played in cubic", "cubic"),
    {"cubic turned on",
     [](scenario_run* r) {
         buffer(r, "w", 1024, new_value);
         r->osc = oscillator(atoms(frequency, "@buffer", "w"));
         host_dsp_on();
         play();
     },
     [](scenario_run* r) {
         host_attr_set(r->osc, "interpolation", atoms("cubic"));
         play();
     }},
    {"a chain build",
     [](scenario_run* r) {
         buffer(r, "w", 1024, new_value);
         r->osc = oscillator(atoms(frequency, "@buffer", "w"));
         for (int i = 0; i < 3; ++i)
             r->others.push_back(oscillator(atoms(frequency, 0.0, 100 * i, "w")));
         host_idle();
     },
     [](scenario_run*) {
         host_dsp_on();
         play();
     }},
    {"a large window",
     [](scenario_run* r) {
         buffer(r, "w", int64_t{1} << 20, new_value);
         r->osc = oscillator(atoms(frequency));
         host_dsp_on();
         play();
     },
     [](scenario_run* r) {
         send(r->osc, "setall", atoms("w"));
         play();
     }},
    {"quit",
     [](scenario_run* r) {
         buffer(r, "w", 1024, new_value);
         r->osc = oscillator(atoms(frequency, "@buffer", "w"));
         r->others.push_back(oscillator(atoms(frequency, 0.0, 7, "w")));
         host_idle();
         host_dsp_on();
         play();
     },
     // Nothing of the quit should need memory; should it, failing it must
     // not keep a table.
     [](scenario_run*) { host_quit(); },
     false},
};

// What a child reports through its pipe.
struct child_report {
    uint64_t calls;      // counted by the run that fails none
    int64_t bytes_left;  // host bytes still live at the end
    heard after;         // what the requester played after the request
    heard again;         // what it played after the request sent once more
    bool others_known;   // every other instance played a table or the cosine
    bool others_again;   // and each the new table after the request once more
    char log[160];       // the module's first line about memory after the request
    bool again_said;     // the module logged a line after the request once more
};

host_options quiet_host() {
    host_options options;
    options.samplerate = rate;
    options.vector_size = vector_size;
    options.log_to_stderr = false;
    return options;
}

// The module's first line that says memory ran out, and whether it logged any.
std::string memory_line(bool* any) {
    std::string found;
    for (const std::string& line : host_take_log()) {
        if (line.rfind("orvix~: ", 0) != 0) continue;
        *any = true;
        if (found.empty() && line.find("out of memory") != std::string::npos) found = line;
    }
    return found;
}

// The child: a fresh host and module, the scenario with call `fail` of the
// act failing (0: none), then everything freed.
child_report run_child(const scenario& s, uint64_t fail) {
    child_report report{};
    host_init(quiet_host());
    host_call_entry(ext_main);
    scenario_run r;
    s.set_up(&r);
    host_take_log();
    const uint64_t start = memory_new_calls_made();
    if (fail > 0) memory_fail_call(start + fail);
    s.act(&r);
    memory_fail_call(0);
    report.calls = memory_new_calls_made() - start;
    bool said = false;
    std::snprintf(report.log, sizeof report.log, "%s", memory_line(&said).c_str());
    if (s.plays) {
        report.after = classify(host_outlet_vector(r.osc, 0));
        report.others_known = true;
        for (object* x : r.others)
            report.others_known &= classify(host_outlet_vector(x, 0)) != heard::other;
        s.act(&r);  // once more, nothing failing: the request is taken
        report.again = classify(host_outlet_vector(r.osc, 0));
        memory_line(&report.again_said);
        report.others_again = true;
        for (object* x : r.others)
            report.others_again &= classify(host_outlet_vector(x, 0)) == heard::new_table;
        host_quit();
    }
    report.bytes_left = memory_live_bytes();
    return report;
}

// Runs the child and reads its report; false when it did not end cleanly.
bool run_in_child(const scenario& s, uint64_t fail, child_report* report) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const child_report r = run_child(s, fail);
        const bool sent = write(channel[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(sent ? 0 : 3);
    }
    close(channel[1]);
    const bool got = read(channel[0], report, sizeof *report) == static_cast<ssize_t>(sizeof *report);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AllocationFailure, EveryCallOfEachScenarioFailsInTurn) {
    uint64_t tried = 0;
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        child_report counted{};
        ASSERT_TRUE(run_in_child(s, 0, &counted));
        EXPECT_EQ(counted.bytes_left, kept_bytes);
        if (s.plays) {
            EXPECT_GT(counted.calls, 0u) << "the scenario allocates";
            EXPECT_EQ(counted.after, heard::new_table);
            EXPECT_TRUE(counted.others_again);
        }
        int outcomes[4] = {};
        bool shown = false;  // one of its lines, for the record
        for (uint64_t n = 1; n <= counted.calls; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(counted.calls));
            child_report r{};
            ASSERT_TRUE(run_in_child(s, n, &r)) << "the run did not end cleanly";
            ++tried;
            EXPECT_EQ(r.bytes_left, kept_bytes) << "every byte comes back";
            if (!s.plays) continue;
            ++outcomes[static_cast<int>(r.after)];
            EXPECT_NE(r.after, heard::other) << heard_name(r.after);
            if (r.after != heard::new_table || !r.others_known) {
                EXPECT_NE(std::string(r.log), "") << "a line says why " << heard_name(r.after);
            }
            if (r.log[0] != '\0' && !shown) std::printf("  e.g. %s\n", r.log);
            shown |= r.log[0] != '\0';
            EXPECT_FALSE(r.again_said) << "the request once more says nothing";
            EXPECT_EQ(r.again, heard::new_table) << "the next request is taken";
            EXPECT_TRUE(r.others_known);
            EXPECT_TRUE(r.others_again);
        }
        std::printf("%s: %llu calls, each failed in turn; then played the new table %d times, "
                    "the previous one %d, the cosine %d\n",
                    s.name, static_cast<unsigned long long>(counted.calls), outcomes[0],
                    outcomes[1], outcomes[2]);
    }
    std::printf("runs with one call failing: %llu\n", static_cast<unsigned long long>(tried));
}

}  // namespace

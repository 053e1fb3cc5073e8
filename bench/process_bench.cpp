// Whole-process figures: orvix-render on generated bank patches against the
// plain bank program and, for the phase-driven banks, against Pd where it is
// installed (puredata-core, which make bench installs), each a process of
// its own, timed from start to exit, with its peak resident size. Every repeat runs each case once, in turn, so
// the machine's load spreads over all of them; the medians are compared.
// The sound goes to a file name that points at /dev/null: what is measured
// is the computing, not the disk.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "host/embed.h"

// Handed to posix_spawn so that the child gets this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

// Both values must agree with the samplerate and vectorsize lines of the patches and with the
// constants of the plain bank program, as the times per sample are worked out from them.
constexpr double rate = 48000.0;
constexpr int32_t vector = 64;

// If the process cannot be started or waited for, the zeros stay. One that ran but ended badly
// keeps its time and peak, with ok false.
struct process_result {
    double seconds = 0.0;
    double peak_bytes = 0.0;
    bool ok = false;
};

// What a process writes to standard error goes to error_path, shown when
// it fails (the renders' warnings about the bank's level are no news).
process_result run_process(const std::vector<std::string>& words, const std::string& error_path) {
    // The pointers lead into words, which outlives the call. posix_spawn wants them non-const and
    // closed by a null.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncated at every start, so the file holds the messages of the latest run only.
    posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    process_result result;
    // The clock starts before the spawn, so the cost of creating the process is part of the
    // figure.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so words[0] must be the path of the program.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child. getrusage over all children would give the
        // largest peak of any so far, which is no use when cases are compared.
        if (wait4(pid, &status, 0, &usage) == pid) {
            result.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Linux gives ru_maxrss in units of 1024 bytes: 2048 becomes 2,097,152 bytes.
            result.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
            // A process ended by a signal counts as failed, as does any exit code but 0.
            result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!result.ok) {
        std::fprintf(stderr, "orvix_bench: %s failed:\n", words[0].c_str());
        std::ifstream errors(error_path);
        // Printed at once, because the next run overwrites the file.
        for (std::string line; std::getline(errors, line);) std::fprintf(stderr, "  %s\n", line.c_str());
    }
    return result;
}

// count oscillators (100 Hz, then 7 Hz apart) summed into one dac~ inlet;
// with_sig: each frequency from a sig~ instead of an argument.
std::string bank_patch(int32_t count, const std::string& duration, bool with_sig) {
    std::string text = "samplerate 48000\nvectorsize 64\nnew out dac~\n";
    char line[160];
    for (int32_t k = 0; k < count; ++k) {
        // The same series as in the plain bank and the Pd patches: oscillator 0 at 100 Hz,
        // oscillator 999 at 7093 Hz.
        const int frequency = 100 + 7 * k;
        if (with_sig) {
            std::snprintf(line, sizeof line, "new o%d orvix~\nnew s%d sig~ %d\nconnect s%d 0 o%d 0\n",
                          k, k, frequency, k, k);
        } else {
            std::snprintf(line, sizeof line, "new o%d orvix~ %d\n", k, frequency);
        }
        text += line;
        std::snprintf(line, sizeof line, "connect o%d 0 out 0\n", k);
        text += line;
    }
    text += "dsp on\nrender ";
    // Pasted in as it stands. Callers pass either seconds with an s, from seconds_text, or a bare
    // count of frames such as "64".
    text += duration;
    text += "\n";
    return text;
}

// count phase-driven oscillators: a phasor~ (100 Hz, then 7 Hz apart) into
// the phase inlet of an orvix~ at frequency 0, each summed into one dac~
// inlet. table: a 600-point table (one period of a sine in a buffer~) instead
// of the cosine; phasor_only: the phasor~ into the dac~ alone.
enum class phase_bank { cosine, table, phasor_only };

// Both the orvix~ and the Pd patches take the table length from here, but the row names in
// process_rows spell out 600 and need changing along with it.
constexpr int32_t table_points = 600;

// j runs from 0 to 599, one period without its repeated end point: point 150 is the crest, 1.
double table_point(int32_t j) {
    return std::sin(2.0 * 3.141592653589793 * j / table_points);
}

std::string phase_bank_patch(int32_t count, const std::string& duration, phase_bank kind) {
    std::string text = "samplerate 48000\nvectorsize 64\nnew out dac~\n";
    char line[200];
    if (kind == phase_bank::table) {
        text += "buffer tab 1";
        for (int32_t j = 0; j < table_points; ++j) {
            // 17 significant digits bring back exactly the same double when the text is read.
            std::snprintf(line, sizeof line, " %.17g", table_point(j));
            text += line;
        }
        text += "\n";
    }
    for (int32_t k = 0; k < count; ++k) {
        const int frequency = 100 + 7 * k;
        if (kind == phase_bank::phasor_only) {
            std::snprintf(line, sizeof line, "new p%d phasor~ %d\nconnect p%d 0 out 0\n", k,
                          frequency, k);
        } else {
            // The phasor~ goes to inlet 1, the phase. With the oscillator's own frequency at 0,
            // the ramp alone moves the reading position.
            std::snprintf(line, sizeof line,
                          "new p%d phasor~ %d\nnew o%d orvix~ 0%s\nconnect p%d 0 o%d 1\n"
                          "connect o%d 0 out 0\n",
                          k, frequency, k, kind == phase_bank::table ? " @buffer tab" : "", k,
                          k, k);
        }
        text += line;
    }
    text += "dsp on\nrender ";
    text += duration;
    text += "\n";
    return text;
}

// The same banks as a Pd patch: phasor~ -> cos~, phasor~ -> *~ 600 ->
// tabread4~ on the same 600 points, or phasor~ alone, into one dac~ inlet;
// it switches audio on at load and quits after seconds of its own time
// (in batch mode Pd runs as fast as it can).
std::string pd_patch(int32_t count, double seconds, phase_bank kind) {
    // A Pd patch names the ends of a connection by object number, counted in the order the objects
    // appear. The lambda object therefore returns the number of what it just wrote, and the
    // connections gather in a string of their own. loadbang is 0, the dsp message 1, delay 2, the
    // quit message 3 and dac~ 4.
    std::string text = "#N canvas 0 0 400 300 10;\n";
    std::string connections;
    char line[200];
    int32_t next = 0;
    const auto object = [&](const std::string& body) {
        text += "#X " + body + ";\n";
        return next++;
    };
    // Joins outlet 0 to inlet 0, the only kind of connection these patches need.
    const auto connect = [&](int32_t from, int32_t to) {
        std::snprintf(line, sizeof line, "#X connect %d 0 %d 0;\n", from, to);
        connections += line;
    };
    const int32_t bang = object("obj 10 10 loadbang");
    // In the file this reads \; which is how Pd writes a semicolon inside a message: what follows
    // goes to the receiver named pd.
    connect(bang, object("msg 10 30 \\; pd dsp 1"));
    // delay counts in milliseconds, so 10 seconds become 10000.
    std::snprintf(line, sizeof line, "obj 10 50 delay %.17g", seconds * 1000.0);
    const int32_t delay = object(line);
    connect(bang, delay);
    connect(delay, object("msg 10 70 \\; pd quit"));
    const int32_t out = object("obj 10 90 dac~ 1");
    if (kind == phase_bank::table) {
        object("obj 10 110 table tab " + std::to_string(table_points));
        // A list sent to an array starts with the index to write from, here 0, and the points
        // follow it.
        std::string points = "msg 10 130 \\; tab 0";
        for (int32_t j = 0; j < table_points; ++j) {
            // Nine digits are enough to bring back a 32-bit float.
            std::snprintf(line, sizeof line, " %.9g", table_point(j));
            points += line;
        }
        connect(bang, object(points));
    }
    for (int32_t k = 0; k < count; ++k) {
        // last is the object at the end of the chain so far. Each added stage takes its place, and
        // whatever is last goes to dac~, which sums all that arrive at its inlet.
        int32_t last = object("obj 100 10 phasor~ " + std::to_string(100 + 7 * k));
        if (kind == phase_bank::cosine) {
            const int32_t cosine = object("obj 100 30 cos~");
            connect(last, cosine);
            last = cosine;
        } else if (kind == phase_bank::table) {
            // Stretches the ramp from 0..1 to 0..600, the positions tabread4~ reads at.
            const int32_t scale = object("obj 100 30 *~ " + std::to_string(table_points));
            const int32_t read = object("obj 100 50 tabread4~ tab");
            connect(last, scale);
            connect(scale, read);
            last = read;
        }
        connect(last, out);
    }
    // The connections come last, after every object they refer to.
    return text + connections;
}

// Pd's program where installed (puredata-core), or empty.
// The program's path on PATH, or empty.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    // For "/a:/b", of length 5, begin takes the values 0 and 3 and then 6, which ends the loop.
    // The test is <= so that an empty last entry still ends it in the normal way.
    for (size_t begin = 0; begin <= folders.size();) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
        // Empty entries of PATH are passed over; without that test they would be looked up as "/"
        // and the name.
        if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return "";
}

std::string find_pd() { return find_program("pd"); }

// results gains one entry per repeat, in the order of the runs.
struct bench_case {
    std::string label;
    std::vector<std::string> command;
    std::vector<process_result> results;
};

// Used in rounds: add cases and keep the indices returned, call run, read the medians by index,
// then clear for the next set. Each index counts from the last clear. The options are held by
// reference and must outlive the runner.
class case_runner {
public:
    explicit case_runner(const bench_options& options) : options_(options) {}

    // A case rendering a generated patch; returns its index.
    size_t render(const std::string& label, const std::string& patch_text) {
        return render_with(options_.render, label, patch_text);
    }
    // The same with another build's orvix-render.
    size_t render_with(const std::string& program, const std::string& label,
                       const std::string& patch_text) {
        // The file is numbered with the index the case is about to get, so the cases of a set
        // never share a patch. After clear the numbers start again and old patches are
        // overwritten, which is harmless once no case names them.
        const std::string path = options_.work_folder + "/" + std::to_string(cases_.size()) +
                                 ".patch";
        // The temporary stream closes at the end of the statement, so the patch is complete on
        // disk before anything runs.
        std::ofstream(path) << patch_text;
        return add(label, {program, "-q", "-o", output(), path});
    }
    // A case running Pd on a generated patch, in batch mode without audio, at
    // the priority the renders run at and without the user's preferences.
    size_t pd(const std::string& program, const std::string& label, const std::string& patch_text) {
        const std::string path = options_.work_folder + "/" + std::to_string(cases_.size()) + ".pd";
        std::ofstream(path) << patch_text;
        return add(label, {program, "-nogui", "-noaudio", "-nrt", "-noprefs", "-batch", "-r",
                           "48000", "-open", path});
    }
    // The same into the file out, with more options.
    size_t render_to(const std::string& label, const std::string& patch_text,
                     const std::string& out, const std::vector<std::string>& more) {
        // Unlike render, this writes a real sound file, which lets thread_rows compare the samples
        // afterwards.
        const std::string path = options_.work_folder + "/" + std::to_string(cases_.size()) +
                                 ".patch";
        std::ofstream(path) << patch_text;
        std::vector<std::string> command{options_.render, "-q", "-o", out};
        command.insert(command.end(), more.begin(), more.end());
        command.push_back(path);
        return add(label, std::move(command));
    }
    // Runs any program, with words[0] as its full path; the caller names the output file itself.
    size_t command(const std::string& label, std::vector<std::string> words) {
        return add(label, std::move(words));
    }
    // The words follow the order the plain bank program reads: N, SECONDS, KERNEL, OUTPUT.
    size_t plain(const std::string& label, int32_t count, double seconds, const char* kernel) {
        return add(label, {options_.plain_bank, std::to_string(count), std::to_string(seconds),
                           kernel, output()});
    }
    // Every case once per repeat, in turn.
    void run(int repeats) {
        // The cases are the inner loop, so a slow spell of the machine falls on all of them alike.
        // Results are appended, and a second run without clear would add to the first. One error
        // file is enough, as the processes run one after another.
        for (int r = 0; r < repeats; ++r) {
            for (bench_case& c : cases_) {
                c.results.push_back(run_process(c.command, options_.work_folder + "/errors.txt"));
            }
        }
    }
    void run() { run(options_.repeats); }
    double seconds(size_t i) const { return median_of(i, &process_result::seconds); }
    double peak(size_t i) const { return median_of(i, &process_result::peak_bytes); }
    // One failed repeat is enough for false. A case that has not run yet counts as ok.
    bool ok(size_t i) const {
        for (const process_result& r : cases_[i].results) {
            if (!r.ok) return false;
        }
        return true;
    }
    // All indices handed out before are void from here on.
    void clear() { cases_.clear(); }

private:
    std::string output() const { return options_.work_folder + "/null.wav"; }
    size_t add(const std::string& label, std::vector<std::string> command) {
        cases_.push_back({label, std::move(command), {}});
        return cases_.size() - 1;
    }
    // The member pointer picks the field, so times and peaks share one way of taking the median.
    double median_of(size_t i, double process_result::*field) const {
        std::vector<double> values;
        for (const process_result& r : cases_[i].results) values.push_back(r.*field);
        return median(values);
    }

    const bench_options& options_;
    std::vector<bench_case> cases_;
};

// The bytes of a .wav file from its data chunk on (the header before it
// holds the time it was written).
std::string wav_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text returned begins at the word "data" itself, so the size of the chunk is compared
    // along with the samples. A file that cannot be read, or has no such chunk, gives an empty
    // string.
    const size_t data = bytes.find("data");
    return data == std::string::npos ? std::string() : bytes.substr(data);
}

// The same bank for Pure Data: osc~ objects into one dac~; at load, audio on
// and a delay that quits after the duration.
std::string pd_bank_patch(int32_t count, double seconds) {
    // The objects number themselves by position: oscillators 0 to count - 1, dac~ count, loadbang
    // count + 1, delay count + 2, quit count + 3 and dsp count + 4. With 1000 oscillators dac~ is
    // 1000 and loadbang 1001. The connections at the end rely on this order.
    std::string text = "#N canvas 0 0 450 300 12;\n";
    char line[160];
    for (int32_t k = 0; k < count; ++k) {
        std::snprintf(line, sizeof line, "#X obj 10 10 osc~ %d;\n", 100 + 7 * k);
        text += line;
    }
    std::snprintf(line, sizeof line,
                  "#X obj 10 10 dac~;\n#X obj 10 10 loadbang;\n#X obj 10 10 delay %.17g;\n"
                  "#X msg 10 10 \\; pd quit;\n#X msg 10 30 \\; pd dsp 1;\n",
                  seconds * 1000.0);
    text += line;
    for (int32_t k = 0; k < count; ++k) {
        std::snprintf(line, sizeof line, "#X connect %d 0 %d 0;\n", k, count);
        text += line;
    }
    std::snprintf(line, sizeof line,
                  "#X connect %d 0 %d 0;\n#X connect %d 0 %d 0;\n#X connect %d 0 %d 0;\n", count + 1,
                  count + 2, count + 2, count + 3, count + 1, count + 4);
    return text + line;
}

// Empty samples never count as equal; otherwise two missing files would pass for the same sound.
bool same_samples(const std::string& a, const std::string& b) {
    const std::string da = wav_samples(a);
    return !da.empty() && da == wav_samples(b);
}

// Gives 10 as "10s" and 0.5 as "0.5s". The text serves both as the duration in a patch and in the
// row names.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6gs", seconds);
    return text;
}

}  // namespace

// Works in three rounds on one runner: the 1000-oscillator banks, the scaling by count, and set-up
// with memory. Each round adds its cases, runs them and writes its rows before the runner is
// cleared.
void process_rows(const bench_options& options, std::vector<bench_row>* rows) {
    const std::string link = options.work_folder + "/null.wav";
    // symlink fails where the name exists, so a link left by an earlier run goes first.
    unlink(link.c_str());
    if (symlink("/dev/null", link.c_str()) != 0) {
        rows->push_back({"process", "cannot make " + link, "", "", ""});
        return;
    }
    case_runner runner(options);

    // The 1000-oscillator bank.
    const double bank_seconds = options.bank_seconds;
    // Turns seconds into time per oscillator-sample: 10 seconds make 4.8e8 of them, so a run of
    // 0.48 seconds is 1 ns each.
    const double bank_samples = 1000.0 * bank_seconds * rate;
    const std::string duration = seconds_text(bank_seconds);
    const size_t render = runner.render("bank", bank_patch(1000, duration, false));
    const size_t render_sig = runner.render("bank, sig~", bank_patch(1000, duration, true));
    const size_t lanes4 = runner.plain("plain 4-lane bank", 1000, bank_seconds, "lanes4");
    const size_t avx2 = runner.plain("plain AVX2 bank", 1000, bank_seconds, "avx2");
    const size_t plain_phasors = runner.plain("plain phasor bank", 1000, bank_seconds, "phasor");
    // The order is shared with names, pd_names and goals further down, and index k means the same
    // bank in all of them.
    const phase_bank kinds[] = {phase_bank::phasor_only, phase_bank::cosine, phase_bank::table};
    size_t phase_render[3];
    for (int k = 0; k < 3; ++k) {
        phase_render[k] = runner.render("phase bank", phase_bank_patch(1000, duration, kinds[k]));
    }
    // The same renders by the build to compare with, in the same rounds.
    const bool before = !options.before.empty();
    // The zeros are only fillers, and 0 is also the index of a real case, so these may be read
    // only where before is true.
    size_t before_bank = 0, before_sig = 0, before_phase[3] = {0, 0, 0};
    if (before) {
        before_bank = runner.render_with(options.before, "bank", bank_patch(1000, duration, false));
        before_sig = runner.render_with(options.before, "bank, sig~", bank_patch(1000, duration, true));
        for (int k = 0; k < 3; ++k) {
            before_phase[k] = runner.render_with(options.before, "phase bank",
                                                 phase_bank_patch(1000, duration, kinds[k]));
        }
    }
    const std::string pd = find_pd();
    // Read only where pd is not empty, for the same reason.
    size_t pd_case[3] = {0, 0, 0};
    if (!pd.empty()) {
        for (int k = 0; k < 3; ++k) {
            pd_case[k] = runner.pd(pd, "Pd bank", pd_patch(1000, bank_seconds, kinds[k]));
        }
    }
    // All the cases above run in this one call, so every ratio below compares programs that ran in
    // the same rounds.
    runner.run();
    const double plain_ns = runner.seconds(lanes4) * 1e9 / bank_samples;
    const auto ns_of = [&](size_t i) { return runner.seconds(i) * 1e9 / bank_samples; };
    // A null goal would leave the ratio out; an empty one shows the ratio without a goal.
    auto bank_row = [&](const std::string& name, size_t i, const char* goal) {
        const double ns = ns_of(i);
        rows->push_back({"process", name, format_number(ns, "ns/osc-sample"),
                         goal ? format_ratio(ns / plain_ns) : "", goal ? goal : ""});
    };
    rows->push_back({"process", "plain 4-lane bank, 1000 x " + duration,
                     format_number(plain_ns, "ns/osc-sample"), "", ""});
    if (runner.seconds(avx2) > 0.0) bank_row("plain AVX2 bank / plain 4-lane", avx2, "");
    bank_row("orvix-render bank / plain 4-lane", render, "<= 0.5 (0.35)");
    bank_row("orvix-render bank with sig~ / plain 4-lane", render_sig, "<= 1.0");
    // Held against the orvix-render bank instead of the plain one, so the ratio shows what the
    // sig~ objects and the signal input add.
    rows->push_back({"process", "orvix-render bank with sig~ / bank",
                     format_number(ns_of(render_sig), "ns/osc-sample"),
                     format_ratio(runner.seconds(render_sig) / runner.seconds(render)), "<= 1.2"});

    rows->push_back({"process", "plain phasor~ bank", format_number(ns_of(plain_phasors), "ns/osc-sample"),
                     "", ""});
    rows->push_back({"process", "orvix-render phasor~ bank / plain phasor~ bank",
                     format_number(ns_of(phase_render[0]), "ns/osc-sample"),
                     format_ratio(runner.seconds(phase_render[0]) / runner.seconds(plain_phasors)),
                     "<= 0.9"});

    // The phase-driven banks against Pd's where it is installed, otherwise
    // against the plain bank alone.
    const char* names[] = {"phasor~ bank", "phasor~ -> orvix~ 0",
                           "phasor~ -> orvix~ 0, 600-point table"};
    const char* pd_names[] = {"Pd phasor~", "Pd phasor~ -> cos~",
                              "Pd phasor~ -> *~ 600 -> tabread4~"};
    const char* goals[] = {"<= 1.0", "<= 1.0", "<= 0.5"};
    if (pd.empty()) {
        rows->push_back({"peers", "Pd not found (puredata-core): plain bank only", "", "", ""});
    }
    for (int k = 0; k < 3; ++k) {
        // pd.empty() must be tested first, because pd_case holds only fillers then. A Pd case
        // without a time falls back to the plain bank as well.
        if (pd.empty() || !(runner.seconds(pd_case[k]) > 0.0)) {
            bank_row(std::string("orvix-render ") + names[k] + " / plain 4-lane", phase_render[k],
                     "");
            continue;
        }
        rows->push_back({"peers", pd_names[k], format_number(ns_of(pd_case[k]), "ns/osc-sample"),
                         "", ""});
        // Below 1 orvix-render is the quicker: 2 seconds against Pd's 4 give 0.5.
        rows->push_back({"peers", std::string("orvix-render ") + names[k] + " / " + pd_names[k],
                         format_number(ns_of(phase_render[k]), "ns/osc-sample"),
                         format_ratio(runner.seconds(phase_render[k]) / runner.seconds(pd_case[k])),
                         goals[k]});
    }
    // The other build gets the same ratios against the same references, and the last row sets the
    // two builds' banks side by side.
    if (before) {
        const auto before_row = [&](const std::string& name, size_t i, size_t reference) {
            rows->push_back({"before", name, format_number(ns_of(i), "ns/osc-sample"),
                             format_ratio(runner.seconds(i) / runner.seconds(reference)), ""});
        };
        before_row("orvix-render bank / plain 4-lane", before_bank, lanes4);
        before_row("orvix-render bank with sig~ / bank", before_sig, before_bank);
        before_row("orvix-render phasor~ bank / plain phasor~ bank", before_phase[0], plain_phasors);
        for (int k = 0; k < 3; ++k) {
            if (pd.empty() || !(runner.seconds(pd_case[k]) > 0.0)) {
                before_row(std::string("orvix-render ") + names[k] + " / plain 4-lane",
                           before_phase[k], lanes4);
            } else {
                before_row(std::string("orvix-render ") + names[k] + " / " + pd_names[k],
                           before_phase[k], pd_case[k]);
            }
        }
        rows->push_back({"before", "this bank / the build compared with",
                         format_number(ns_of(render), "ns/osc-sample"),
                         format_ratio(runner.seconds(render) / runner.seconds(before_bank)),
                         "<= 1.03"});
    }
    // The indices of the bank cases end here; anything needed from them must be in rows by now.
    runner.clear();

    // Cost per oscillator-sample: a long render less the same patch rendering
    // one vector, which nets out start, set-up and teardown.
    const int32_t counts[] = {1, 10, 100, 1000, 10000};
    std::vector<std::pair<size_t, size_t>> scale;
    std::vector<double> samples;
    for (int32_t count : counts) {
        // The more oscillators, the shorter the render, so that every count does about the same
        // work. If scale_samples were 4,800,000, 100 oscillators would render for 1 second.
        const double seconds = options.scale_samples / (count * rate);
        // Whole vectors, with one added because the one-vector render is taken off again. For 1
        // second that is 751 vectors or 48064 frames; less 64, times 100 oscillators, 4,800,000
        // samples are left to divide by.
        const auto frames = static_cast<int64_t>(seconds * rate / vector + 1) * vector;
        // The two calls may be evaluated in either order. Each returns the index of its own case,
        // so the pair is right both ways.
        scale.emplace_back(runner.render("scale", bank_patch(count, std::to_string(frames), false)),
                           runner.render("one vector", bank_patch(count, "64", false)));
        samples.push_back(static_cast<double>(frames - vector) * count);
    }
    runner.run();
    std::vector<double> per_sample;
    for (size_t k = 0; k < scale.size(); ++k) {
        const double ns =
            (runner.seconds(scale[k].first) - runner.seconds(scale[k].second)) * 1e9 / samples[k];
        per_sample.push_back(ns);
        rows->push_back({"scaling", std::to_string(counts[k]) + " instances",
                         format_number(ns, "ns/osc-sample"), "", ""});
    }
    // Entries 4 and 2 of counts, 10000 and 100; adding a count before them would shift both.
    rows->push_back({"scaling", "10000 / 100 instances", "", format_ratio(per_sample[4] / per_sample[2]),
                     "<= 1.2"});
    runner.clear();

    // Set-up: a patch rendering one vector less one without oscillators. The
    // differences are a few milliseconds for 1000 instances, so these short
    // runs repeat five times as often as the others.
    const size_t empty = runner.render("empty", bank_patch(0, "64", false));
    const size_t setup1000 = runner.render("one vector", bank_patch(1000, "64", false));
    const size_t setup10000 = runner.render("one vector", bank_patch(10000, "64", false));
    runner.run(5 * options.repeats);
    const double base = runner.seconds(empty);
    // If 1000 instances took 15 ms and the empty patch 5 ms, the 10 ms left would be 10 us per
    // instance.
    const double per1000 = (runner.seconds(setup1000) - base) / 1000.0;
    const double per10000 = (runner.seconds(setup10000) - base) / 10000.0;
    rows->push_back({"set-up", "1000 instances", format_number(per1000 * 1e6, "us/instance"), "", ""});
    rows->push_back({"set-up", "10000 instances / 1000", format_number(per10000 * 1e6, "us/instance"),
                     format_ratio(per10000 / per1000), "<= 2.0"});
    // The peaks come from the same runs. Taking off the empty patch's peak leaves what the
    // instances add: 5,120,000 bytes more for 10,000 of them would be 512 B each.
    const double empty_peak = runner.peak(empty);
    rows->push_back({"memory", "peak, 1000 instances",
                     format_number((runner.peak(setup1000) - empty_peak) / 1000.0, "B/instance"), "",
                     ""});
    rows->push_back({"memory", "peak, 10000 instances",
                     format_number((runner.peak(setup10000) - empty_peak) / 10000.0, "B/instance"),
                     "", "<= 1024 B"});
    // Removes the link and not what it points at. It has to wait until the last run, since the
    // renders write through it.
    unlink(link.c_str());
}

// Renders two banks at several thread counts, checks that the samples do not depend on the count,
// and sets the times against other programs where they are found. The case lists run parallel to
// counts: entry k of a list is the run with counts[k] threads, and entry 0 is the single thread.
void thread_rows(const bench_options& options, std::vector<bench_row>* rows) {
    case_runner runner(options);
    const int32_t all = host_available_processors();
    std::vector<int32_t> counts{1};
    // Powers of two below the number of processors, then that number itself: 6 processors give 1,
    // 2, 4, 6, and 8 give 1, 2, 4, 8. A single processor leaves just 1.
    for (int32_t n : {2, 4, 8}) {
        if (n < all) counts.push_back(n);
    }
    if (all != 1) counts.push_back(all);
    // The 10,000 bank renders a tenth as long: the same work as the 1000 bank.
    struct bank {
        int32_t oscillators;
        double seconds;
        std::vector<size_t> cases;
    };
    std::vector<bank> banks{{1000, options.bank_seconds, {}}, {10000, options.bank_seconds / 10, {}}};
    // One file per bank and thread count, for example bank1000-4.wav. Repeats overwrite it, so the
    // comparison sees the last one.
    auto out_of = [&](const bank& b, int32_t threads) {
        return options.work_folder + "/bank" + std::to_string(b.oscillators) + "-" +
               std::to_string(threads) + ".wav";
    };
    // Pure Data 0.53 as a batch process, one thread, and supernova's
    // non-real-time synthesis with the same thread counts, where installed.
    const std::string pd = find_pd();
    const std::string supernova = find_program("supernova");
    std::vector<size_t> pd_cases;
    std::vector<std::vector<size_t>> supernova_cases;
    for (bank& b : banks) {
        const std::string text = bank_patch(b.oscillators, seconds_text(b.seconds), false);
        for (int32_t threads : counts) {
            b.cases.push_back(runner.render_to("threads", text, out_of(b, threads),
                                               {"--threads", std::to_string(threads)}));
        }
        // One case per bank, added in the order of banks, which is how it is found again below.
        if (!pd.empty()) {
            pd_cases.push_back(runner.pd(pd, "pd", pd_bank_patch(b.oscillators, b.seconds)));
        }
        if (!supernova.empty()) {
            const std::string score = options.work_folder + "/bank" + std::to_string(b.oscillators) + ".osc";
            std::ofstream(score, std::ios::binary) << supernova_bank_score(b.oscillators, b.seconds);
            // Starts this bank's own list, which the loop fills with one case per thread count.
            supernova_cases.emplace_back();
            for (int32_t threads : counts) {
                // -N renders the score offline, with the underscore in place of an input file, and
                // -n raises the limit on nodes to 65536 for the large bank.
                supernova_cases.back().push_back(runner.command(
                    "supernova", {supernova, "-T", std::to_string(threads), "-o", "1", "-n", "65536", "-N", score, "_",
                                  options.work_folder + "/supernova.wav", "48000", "WAV", "float"}));
            }
        }
    }
    runner.run();
    for (const bank& b : banks) {
        // The single-threaded time, which every speed-up below is measured from.
        const double one = runner.seconds(b.cases[0]);
        const double samples = b.oscillators * b.seconds * rate;
        const std::string name = std::to_string(b.oscillators) + " oscillators x " + seconds_text(b.seconds);
        rows->push_back({"threads", name + ", 1 thread", format_number(one * 1e9 / samples, "ns/osc-sample"),
                         "", ""});
        for (size_t k = 1; k < counts.size(); ++k) {
            const double t = runner.seconds(b.cases[k]);
            // Must come before the files are removed at the end of this pass. A difference does
            // not stop the bench; it is spelled out in the row's name.
            const bool same = same_samples(out_of(b, 1), out_of(b, counts[k]));
            // Only the run at 8 threads has a goal, a higher one for the larger bank.
            const char* goal = counts[k] != 8 ? "" : b.oscillators == 1000 ? ">= 5 faster" : ">= 6 faster";
            rows->push_back({"threads",
                             name + ", speed-up at " + std::to_string(counts[k]) + " threads" +
                                 (same ? " (same samples)" : " (SAMPLES DIFFER)"),
                             format_number(t * 1e9 / samples, "ns/osc-sample"),
                             format_ratio(one / t), goal});
        }
        if (!pd.empty()) {
            // The distance from the start of banks is the bank's position, so b has to be a
            // reference into the vector and not a copy.
            const double pd_seconds = runner.seconds(pd_cases[static_cast<size_t>(&b - banks.data())]);
            // Pd's one time is held against orvix-render at every thread count; above 1
            // orvix-render is faster.
            for (size_t k = 0; k < counts.size(); ++k) {
                rows->push_back({"threads", name + ", Pure Data (one thread) / orvix-render at " +
                                                std::to_string(counts[k]) + " threads",
                                 format_number(pd_seconds * 1e9 / samples, "ns/osc-sample"),
                                 format_ratio(pd_seconds / runner.seconds(b.cases[k])),
                                 "> 1 (faster than Pd)"});
            }
        }
        if (!supernova.empty()) {
            const std::vector<size_t>& sn = supernova_cases[static_cast<size_t>(&b - banks.data())];
            for (size_t k = 0; k < counts.size(); ++k) {
                const double t = runner.seconds(sn[k]);
                const std::string label = name + ", supernova / orvix-render, both at " +
                                          std::to_string(counts[k]) + " threads";
                // After a failed repeat the median would not be the time of a whole render, so the
                // row reports the failure and gives no ratio.
                if (!runner.ok(sn[k])) {
                    rows->push_back({"threads", label + ": supernova failed", "", "", ""});
                    continue;
                }
                rows->push_back({"threads", label, format_number(t * 1e9 / samples, "ns/osc-sample"),
                                 format_ratio(t / runner.seconds(b.cases[k])), "> 1 (faster than supernova)"});
            }
        }
        // These are full sound files, so they go as soon as their bank has been compared.
        for (int32_t threads : counts) unlink(out_of(b, threads).c_str());
    }
    // A missing program gets a row of its own, so the table shows that the comparison was left
    // out.
    if (pd.empty()) rows->push_back({"threads", "Pure Data (pd): not installed, not compared", "", "", ""});
    if (supernova.empty()) {
        rows->push_back({"threads", "SuperCollider supernova: not installed, not compared", "", "", ""});
    }
}

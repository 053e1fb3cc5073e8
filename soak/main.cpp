// orvix_soak: plays a patch of 64 oscillators through the audio device for a
// long while, the main thread sending a statement a hundredth of a second
// while the device's callback computes the audio, then checks what played.
//
//     orvix_soak [--seconds S] [--instances N] [--seed N] [--folder DIR] [--sanitized]
//
// N is 4, 8, ... 64 (default 64); the sanitized builds, slower, play fewer,
// and --sanitized does not hold their buffers' compute time to its length.
// The device is the ALSA default of a HOME made in DIR, a card that pipes
// what it plays to tests/runner/paced_sink.py at the card's rate. Each
// statement runs between two of the device's buffers, so the vector it is
// heard from is known; the statements and those vectors make a script that
// orvix-render (beside this program) renders in lock-step, and the two files
// must be equal sample for sample. The module is linked in, so that the soak
// can count what became of every request. Prints its figures; exit status 1
// when a check fails.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/embed.h"
#include "host/memory.h"
#include "object/module.h"
#include "runner/objects.h"
#include "runner/patch.h"
#include "runner/play.h"
#include "soak/soak_check.h"
#include "soak/soak_patch.h"
#include "tables/binding.h"

namespace {

namespace fs = std::filesystem;

struct soak_options {
    double seconds = 600.0;
    int instances = soak_most_instances;
    bool sanitized = false;  // a slow build: a buffer's compute time is not held to its length
    uint64_t seed = 1;
    fs::path folder = "soak";
};

bool parse(int argc, char** argv, soak_options* o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name != "--sanitized" && i + 1 >= argc) return false;
        if (name == "--sanitized") {
            o->sanitized = true;
            --i;  // a flag without a value
        } else if (name == "--seconds") {
            o->seconds = std::atof(argv[i + 1]);
        } else if (name == "--instances") {
            o->instances = std::atoi(argv[i + 1]);
        } else if (name == "--seed") {
            o->seed = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (name == "--folder") {
            o->folder = argv[i + 1];
        } else {
            return false;
        }
    }
    return o->seconds > 0.0 && o->instances >= soak_channels &&
           o->instances <= soak_most_instances && o->instances % soak_channels == 0;
}

fs::path program_folder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// A HOME whose ALSA default is a card paced at the patch's rate, keeping
// nothing of what it plays; it reports the times it ran dry.
void make_card(const fs::path& folder, const fs::path& report) {
    const fs::path home = folder / "home";
    fs::create_directories(home);
    const fs::path sink = fs::path(ORVIX_SOURCE_DIR) / "tests" / "runner" / "paced_sink.py";
    const int bytes_per_second = static_cast<int>(soak_samplerate) * soak_channels * 4;
    std::ofstream(home / ".asoundrc")
        << "pcm.!default {\n    type file\n    slave.pcm \"null\"\n    file \"|exec python3 "
        << sink.string() << " /dev/null " << bytes_per_second << " " << report.string()
        << "\"\n    format \"raw\"\n}\n";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
}

// The host's lines while playing, one a line in a file, for the replay's to
// be held against.
struct log_count {
    int64_t lines = 0;
    std::string first;
    std::ofstream file;
};

void count_line(void* context, object*, const std::string& line) {
    auto* count = static_cast<log_count*>(context);
    if (count->lines++ == 0) count->first = line;
    count->file << line << "\n";
}

// Resident memory of this process, in kB.
int64_t resident_kb() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool run_line(patch* p, const std::string& text, soak_run* run) {
    std::string error;
    const script_line line = script_parse_line(1, text);
    const bool ok = statement_run(p, line, &error);
    host_idle();  // the statement's deferred work, in its turn
    if (!ok) {
        ++run->failed;
        if (run->first_failure.empty()) run->first_failure = text.substr(0, 80) + ": " + error;
    }
    return ok;
}

// Waits until a buffer has ended and no other followed it at once (the
// device may ask for two in a row); the state then, between two buffers.
play_state after_a_buffer(const player* pl) {
    const auto pause = std::chrono::microseconds(50);
    const uint64_t seen = play_state_now(pl).buffer_seq;
    while (play_state_now(pl).buffer_seq == seen) std::this_thread::sleep_for(pause);
    for (;;) {
        const play_state state = play_state_now(pl);
        if (state.buffer_seq % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (play_state_now(pl).buffer_seq == state.buffer_seq) return state;
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
}

// Sends statements for the soak's length, each between two buffers, and
// writes each with the frame it is heard from into the record.
void play_statements(patch* p, player* pl, soak_patch* s, const soak_options& o,
                     std::ofstream& record, soak_run* run) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto tick = std::chrono::milliseconds(10);
    auto next = start + tick;
    auto next_sample = start + std::chrono::seconds(10);
    int64_t recorded_frames = 0;
    while (clock::now() - start < std::chrono::duration<double>(o.seconds)) {
        std::this_thread::sleep_until(next);
        next += tick;
        const std::string text = soak_next(s);
        // Writing or freeing a buffer is heard only through a later selection,
        // which reads it on this thread: it may run while a buffer is computed.
        const bool heard_at_once = !soak_inaudible(text);
        // Just after a buffer, so that the statement fits before the next.
        const play_state before = heard_at_once ? after_a_buffer(pl) : play_state_now(pl);
        run_line(p, text, run);
        const bool overlapped =
            heard_at_once && play_state_now(pl).buffer_seq != before.buffer_seq;
        if (overlapped) {
            run->overlap_frames.push_back(before.frames);
            if (run->overlaps.size() < 10)
                run->overlaps.push_back(std::to_string(before.frames) + ": " + text.substr(0, 60));
        } else if (text == "dsp on") {
            run->clean_chain_builds.push_back(before.frames);
        }
        ++run->statements;
        if (before.frames > recorded_frames)
            record << "render " << before.frames - recorded_frames << "\n";
        recorded_frames = before.frames;
        record << text << "\n";
        std::string error;
        if (!play_idle(pl, &error) && run->write_error.empty()) run->write_error = error;
        if (clock::now() >= next_sample) {
            run->resident_kb.push_back(resident_kb());
            next_sample += std::chrono::seconds(10);
        }
    }
    run->recorded_frames = recorded_frames;
}

}  // namespace

int main(int argc, char** argv) {
    soak_options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: orvix_soak [--seconds S] [--instances 4..64] [--seed N] "
                             "[--folder DIR] [--sanitized]\n");
        return 2;
    }
    fs::remove_all(o.folder);
    fs::create_directories(o.folder);
    o.folder = fs::canonical(o.folder);
    const fs::path report = o.folder / "sink.txt";
    make_card(o.folder, report);

    host_options host{};
    host.samplerate = soak_samplerate;
    host.keep_outlet_vectors = false;
    host_init(host);
    runner_objects_register();
    std::string error;
    host_call_entry(ext_main);
    log_count log;
    log.file.open(o.folder / "played.log");
    host_set_log_sink(count_line, &log);
    soak_run run;
    run.live_bytes_start = memory_live_bytes();

    const fs::path played = o.folder / "played.wav";
    player_ptr pl = play_open({"", played.string(), sample_format::float32, true}, &error);
    if (!pl) {
        std::fprintf(stderr, "orvix_soak: %s\n", error.c_str());
        return 1;
    }
    patch p{};
    p.path = "soak";
    p.live = pl.get();
    p.output_channels = soak_channels;
    p.output_rate = soak_samplerate;
    p.render_progress = progress_make(true);

    soak_patch s;
    s.instances = o.instances;
    std::ofstream record(o.folder / "record.patch");
    for (const std::string& line : soak_setup(&s, o.seed)) {
        run_line(&p, line, &run);
        record << line << "\n";
    }
    if (!play_start(pl.get(), &p, &error)) {
        std::fprintf(stderr, "orvix_soak: %s\n", error.c_str());
        return 1;
    }
    play_statements(&p, pl.get(), &s, o, record, &run);

    const play_state end = play_state_now(pl.get());
    run.underruns = end.underruns;
    run.frames_lost = end.frames_lost;
    run.longest_buffer_ns = end.longest_buffer_ns;
    run.buffer_frames = end.buffer_frames;
    if (!play_finish(pl.get(), &p, &error) && run.write_error.empty()) run.write_error = error;
    pl.reset();
    patch_teardown(&p);
    host_idle();
    const binding_counts requests = binding_counts_now();
    run.published = requests.published;
    run.taken = requests.taken;
    run.replaced = requests.replaced;
    run.dropped = requests.dropped;
    run.live_bytes_end = memory_live_bytes();
    run.log_lines = log.lines;
    run.first_log_line = log.first;
    log.file.close();
    host_quit();
    record.close();

    run.counts = s.counts;
    run.bound = s.bound;
    run.seconds = o.seconds;
    run.instances = o.instances;
    run.sanitized = o.sanitized;
    run.dry = soak_read_dry_count(report);
    return soak_check(run, o.folder, program_folder() / "orvix-render") ? 0 : 1;
}

// Running orvix-render as a user would, and reading what it wrote.
//
// Each test works in a folder of its own (the runner's current folder), so
// that tests can run side by side. Sound files are read back with libsndfile.
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/embed.h"
#include "runner/objects.h"

namespace runner_test {

namespace fs = std::filesystem;

inline const fs::path patches = fs::path(ORVIX_SOURCE_DIR) / "tests" / "runner" / "patches";
inline const fs::path examples = fs::path(ORVIX_SOURCE_DIR) / "examples";

// A new empty folder for one test.
inline fs::path fresh_folder() {
    static std::atomic<int> counter{0};
    const fs::path folder = fs::path(testing::TempDir()) /
                            ("orvix-runner-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter++));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline fs::path write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct run_result {
    int status;  // exit status, or -1 when the runner did not exit normally
    std::string out;
    std::string err;
    long max_rss_kb;  // the runner's peak resident memory
};

// What a run gets besides its arguments.
struct run_options {
    std::string input;             // standard input; empty: nothing to read
    std::vector<std::string> env;  // NAME=VALUE set for the program
    // Instead of input: standard input is a pipe that gets these texts one
    // after another, as a person types, then closes; before_typing(i, pid)
    // runs before text i is written (to wait for the program, or a while).
    std::vector<std::string> typed;
    std::function<void(size_t, pid_t)> before_typing;
    // Above 0: the largest file the program may write, in bytes, as a full
    // disk would stop it (RLIMIT_FSIZE, with SIGXFSZ ignored).
    int64_t file_size_limit = 0;
};

// Runs program with args in folder.
inline run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              const fs::path& folder, const run_options& options = {}) {
    const fs::path in_path = folder / "runner.stdin";
    const fs::path out_path = folder / "runner.stdout";
    const fs::path err_path = folder / "runner.stderr";
    write_text(in_path, options.input);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = options.env;
    int typing[2] = {-1, -1};
    if (!options.typed.empty() && pipe(typing) != 0) return {-1, "", "pipe failed", 0};

    const pid_t child = fork();
    if (child == 0) {
        const int in = typing[0] >= 0 ? typing[0] : open(in_path.c_str(), O_RDONLY);
        if (typing[1] >= 0) close(typing[1]);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(folder.c_str()) != 0)
            _exit(127);
        if (options.file_size_limit > 0) {
            const auto bytes = static_cast<rlim_t>(options.file_size_limit);
            const struct rlimit limit {bytes, bytes};
            std::signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        for (std::string& e : env) putenv(e.data());
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (typing[0] >= 0) {
        close(typing[0]);
        // A program that ends early must not take the test with it.
        std::signal(SIGPIPE, SIG_IGN);
        for (size_t i = 0; i < options.typed.size(); ++i) {
            if (options.before_typing) options.before_typing(i, child);
            const std::string& text = options.typed[i];
            if (write(typing[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                break;
        }
        close(typing[1]);
    }
    int wstatus = 0;
    struct rusage usage {};
    wait4(child, &wstatus, 0, &usage);
    run_result result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, read_text(out_path),
                      read_text(err_path), usage.ru_maxrss};
    return result;
}

// Runs orvix-render with args in folder, standard input empty.
inline run_result run_render(const std::vector<std::string>& args, const fs::path& folder,
                             const run_options& options = {}) {
    return run_program(ORVIX_RENDER_FILE, args, folder, options);
}

struct sound {
    bool ok = false;
    int format = 0;  // container | subtype, as libsndfile gives it
    int samplerate = 0;
    int channels = 0;
    int64_t frames = 0;
    std::vector<double> samples;  // interleaved

    double at(int64_t frame, int channel) const {
        return samples[static_cast<size_t>(frame * channels + channel)];
    }
};

inline sound read_sound(const fs::path& path) {
    sound s;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return s;
    s.format = info.format;
    s.samplerate = info.samplerate;
    s.channels = info.channels;
    s.samples.resize(static_cast<size_t>(info.frames * info.channels));
    s.frames = sf_readf_double(file, s.samples.data(), info.frames);
    s.ok = s.frames == info.frames && sf_error(file) == 0;
    sf_close(file);
    return s;
}

// The data chunk of a .wav: the bytes its header declares and the bytes the
// file holds after it, read from the file itself, not through libsndfile.
struct wav_data {
    bool found = false;
    int64_t declared = 0;
    int64_t present = 0;
};

inline wav_data read_wav_data(const fs::path& path) {
    const std::string bytes = read_text(path);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    wav_data d;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return d;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            d.found = true;
            d.declared = size;
            d.present = static_cast<int64_t>(bytes.size() - at - 8);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return d;
}

// Writes interleaved samples as a 32-bit float .wav; false when it cannot.
inline bool write_sound(const fs::path& path, int samplerate, int channels,
                        const std::vector<double>& samples) {
    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_double(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

// One channel of a sound against a reference function of the frame index,
// over frames [first, first + count): the first sample off by more than
// tolerance is named.
template <class F>
testing::AssertionResult channel_near(const sound& s, int channel, int64_t first, int64_t count,
                                      F&& expected, double tolerance) {
    if (first + count > s.frames)
        return testing::AssertionFailure()
               << "the file has " << s.frames << " frames, fewer than " << first + count;
    for (int64_t n = first; n < first + count; ++n) {
        const double want = expected(n);
        const double got = s.at(n, channel);
        if (!(std::fabs(got - want) <= tolerance))
            return testing::AssertionFailure()
                   << "channel " << channel << ", frame " << n << ": got " << got << ", expected "
                   << want << " (off by " << std::fabs(got - want) << ", tolerance " << tolerance
                   << ")";
    }
    return testing::AssertionSuccess();
}

// For the tests that drive the runner's objects in-process: the host started
// at that rate and vector size, with the runner's classes registered.
inline void start_runner_host(double samplerate, int32_t vector_size) {
    host_options options;
    options.samplerate = samplerate;
    options.vector_size = vector_size;
    host_init(options);
    runner_objects_register();
}

// Largest error of the table's linear interpolation of the cosine: h^2/8 of
// the second derivative, with h one point of 16384 over a period.
inline constexpr double cosine_table_bound =
    (2.0 * std::numbers::pi / 16384.0) * (2.0 * std::numbers::pi / 16384.0) / 8.0;

// The error of the computed phase over a few seconds is far below it.
inline constexpr double cosine_tolerance = cosine_table_bound + 1e-10;

}  // namespace runner_test

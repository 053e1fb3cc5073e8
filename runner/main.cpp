// orvix-render: renders a patch script to a sound file.
//
// Exit status: 0 on success, 1 when a statement (or loading, reading or
// writing a file) fails, 2 for a usage error.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/embed.h"
#include "runner/log_lines.h"
#include "runner/objects.h"
#include "runner/patch.h"
#include "runner/patch_file.h"
#include "runner/paths.h"
#include "runner/play.h"
#include "runner/play_input.h"
#include "runner/plot.h"

namespace {

namespace fs = std::filesystem;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char* const usage_text =
    "usage: orvix-render [options] [PATCH]\n"
    "Renders the patch script PATCH (without it, the demo patch that comes with\n"
    "orvix-render) to a sound file.\n"
    "\n"
    "  -o, --output PATH  sound file to write (default: the patch's name with .wav,\n"
    "                     in the current folder); .wav, .aiff, .aif or .flac\n"
    "      --format F     float32 (default; pcm24 for .flac), float64, pcm16, pcm24\n"
    "      --module PATH  the module to load (default: orvix~.so beside orvix-render,\n"
    "                     or in ../lib/orvix from it)\n"
    "  -q, --quiet        no progress output\n"
    "      --strict       a value a setter refuses, or an unknown creation attribute,\n"
    "                     fails its statement; so does a sound file read at another\n"
    "                     rate than the patch's; and a warning at the end (a silent\n"
    "                     output, samples not finite, a float peak above full scale)\n"
    "                     fails the run: each gives exit status 1\n"
    "      --plot [PICTURE.png]  also draw the output (default: its name with .png)\n"
    "      --play         play through the audio output in real time; with -o, also\n"
    "                     write what was played; PATCH - reads statements as typed\n"
    "      --device NAME  the output device for --play\n"
    "      --threads N    threads that compute the audio, 1 to 256 (default 1);\n"
    "                     for large patches. --play uses one\n"
    "      --list-devices the output devices\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "\n"
    "Exit status: 0 on success (warnings leave it so, unless --strict); 1 when a\n"
    "statement fails (the message starts with PATCH:LINE:) or a file cannot be read\n"
    "or written; 2 for a usage error.\n"
    "The statements and the host's objects are described in the README, section\n"
    "\"Scripts\" under \"orvix-render\".\n";

struct options {
    std::string patch;
    std::string output;
    std::string module;
    std::string format_name;
    bool quiet = false;
    bool strict = false;
    bool plot = false;
    std::string picture;  // empty: the output's name with .png
    bool play = false;
    std::string device;
    bool list_devices = false;
    // One unless asked: a refresh of a table that objects at different depths
    // share is heard a vector apart from one thread to several.
    int32_t threads = 1;
};

int usage_error(const std::string& text) {
    std::fprintf(stderr, "orvix-render: %s\nTry 'orvix-render --help'.\n", text.c_str());
    return exit_usage;
}

int failure(const std::string& text) {
    std::fprintf(stderr, "orvix-render: %s\n", text.c_str());
    return exit_failure;
}

// A thread count: a whole decimal number from 1 to host_most_threads.
bool parse_threads(const char* text, int32_t* threads) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > host_most_threads)
        return false;
    *threads = static_cast<int32_t>(value);
    return true;
}

// Parses argv into *o. -1 to go on; otherwise the exit status.
int parse_options(int argc, char** argv, options* o) {
    enum {
        opt_format = 256,
        opt_module,
        opt_version,
        opt_strict,
        opt_plot,
        opt_play,
        opt_device,
        opt_list_devices,
        opt_threads,
    };
    const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, opt_format},
        {"module", required_argument, nullptr, opt_module},
        {"quiet", no_argument, nullptr, 'q'},
        {"strict", no_argument, nullptr, opt_strict},
        {"plot", optional_argument, nullptr, opt_plot},
        {"play", no_argument, nullptr, opt_play},
        {"device", required_argument, nullptr, opt_device},
        {"list-devices", no_argument, nullptr, opt_list_devices},
        {"threads", required_argument, nullptr, opt_threads},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":o:qh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': o->output = optarg; break;
        case opt_format: o->format_name = optarg; break;
        case opt_module: o->module = optarg; break;
        case 'q': o->quiet = true; break;
        case opt_strict: o->strict = true; break;
        case opt_plot:
            o->plot = true;
            o->picture = optarg ? optarg : "";
            break;
        case opt_play: o->play = true; break;
        case opt_device: o->device = optarg; break;
        case opt_list_devices: o->list_devices = true; break;
        case opt_threads:
            if (!parse_threads(optarg, &o->threads))
                return usage_error(std::string("--threads takes a whole number from 1 to ") +
                                   std::to_string(host_most_threads) + ", not " + optarg);
            break;
        case 'h': std::fputs(usage_text, stdout); return 0;
        case opt_version: std::puts("orvix-render " ORVIX_VERSION); return 0;
        case ':': return usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
        default: return usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (argc - optind > 1) return usage_error("give at most one PATCH");
    if (argc - optind == 1) {
        o->patch = argv[optind];
        // An empty word is a PATCH that names nothing, not a request for the demo.
        if (o->patch.empty()) return usage_error("the PATCH is an empty name");
    }
    return -1;
}

fs::path program_folder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// The first of the candidates that is a file, or none. The folders are the
// program's own: a build folder, or bin/ of an installed tree.
fs::path first_file(std::initializer_list<fs::path> candidates) {
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
    }
    return {};
}

// The demo patch: in the source tree above a build folder, or in an
// installed tree's share/orvix, relative to the program wherever it was
// copied.
std::string find_demo() {
    const fs::path folder = program_folder();
    return first_file({folder / ".." / "examples" / "demo.patch",
                       folder / ".." / "share" / "orvix" / "examples" / "demo.patch"})
        .string();
}

// The module beside the program in a build folder, or in an installed tree's
// lib/orvix; beside the program when neither is there (and the message says
// so).
std::string default_module() {
    const fs::path folder = program_folder();
    const fs::path found = first_file({folder / "orvix~.so",
                                       folder / ".." / "lib" / "orvix" / "orvix~.so"});
    return (found.empty() ? folder / "orvix~.so" : found).string();
}

// Whether the word names a picture: it ends in .png or in another picture
// type's extension, which --plot then refuses by name.
bool names_picture(const std::string& word) {
    std::string ext = fs::path(word).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* picture : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp",
                                ".svg", ".pdf", ".ppm"})
        if (ext == picture) return true;
    return false;
}

// "--plot PICTURE.png" as "--plot=PICTURE.png": a word after --plot is its
// picture when it names one.
std::vector<std::string> join_plot_picture(int argc, char** argv) {
    std::vector<std::string> words(argv, argv + argc);
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "--") break;
        if (words[i] == "--plot" && names_picture(words[i + 1])) {
            words[i] += "=" + words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    return words;
}

// What a run holds from one step to the next.
struct session {
    options o;
    bool typed = false;        // statements typed on standard input, no file to plan from
    bool writes_file = false;  // playing writes a file only when asked to
    sample_format format = sample_format::float32;
    std::string folder;  // the patch's, where relative sound-file paths start
    patch_file script{};
    output_plan plan;
    sound_writer_ptr output;
    player_ptr live;
    std::string idle_error;  // the first failure of the main thread's turns while playing
};

// The command line with "--plot PICTURE.png" joined into one word, for getopt.
struct joined_argv {
    std::vector<std::string> words;
    std::vector<char*> argv;
};

joined_argv join_arguments(int argc, char** argv) {
    joined_argv j{join_plot_picture(argc, argv), {}};
    for (std::string& w : j.words) j.argv.push_back(w.data());
    j.argv.push_back(nullptr);
    return j;
}

// Checks the options against each other and fills in the defaults. -1 to go
// on; otherwise the exit status.
int settle_options(session* s) {
    options& o = s->o;
    if (!o.device.empty() && !o.play) return usage_error("--device goes with --play");
    s->typed = o.play && o.patch == "-";
    if (o.patch == "-" && !o.play) return usage_error("PATCH - goes with --play");
    s->writes_file = !o.play || !o.output.empty();
    if (o.plot && !s->writes_file) return usage_error("--plot with --play needs -o");

    if (o.patch.empty()) {
        o.patch = find_demo();
        if (o.patch.empty())
            return usage_error("give a PATCH: without one, orvix-render renders its demo "
                               "patch, and there is none beside it (neither "
                               "../examples/demo.patch nor ../share/orvix/examples/demo.patch "
                               "from " + program_folder().string() + ")");
    }
    if (o.output.empty() && s->writes_file)
        o.output = fs::path(o.patch).stem().string() + ".wav";
    if (s->writes_file && !sound_container_known(o.output))
        return usage_error("cannot tell the file type of " + o.output +
                           "; end it in .wav, .aiff or .flac");
    s->format = sound_default_format(o.output);
    if (!o.format_name.empty()) {
        if (!sample_format_from_name(o.format_name, &s->format))
            return usage_error("unknown format " + o.format_name +
                               "; use float32, float64, pcm16 or pcm24");
        if (s->writes_file && !sound_container_takes(o.output, s->format))
            return usage_error(o.output + " cannot hold " + o.format_name + " samples");
    }
    if (o.module.empty()) o.module = default_module();
    if (o.plot && !o.picture.empty() && fs::path(o.picture).extension() != ".png")
        return usage_error("the picture " + o.picture + " must end in .png: the pictures are PNG");
    if (o.plot && o.picture.empty()) o.picture = plot_default_picture(o.output);
    if (o.plot && (path_same_file(o.picture, o.output) || path_same_file(o.picture, o.patch)))
        return usage_error("the picture " + o.picture + " would overwrite a file it draws from");
    return -1;
}

// A first pass over the script fixes what the output file needs before any
// statement runs, and finds the files it reads, which the output must not
// overwrite. -1 to go on; otherwise the exit status.
int plan_script(session* s) {
    const options& o = s->o;
    std::string error;
    s->folder = fs::path(o.patch).parent_path().string();
    if (!s->typed) {
        if (!patch_file_open(&s->script, o.patch, &error)) return failure(error);
        script_line line{};
        while (patch_file_next(&s->script, &line, &error))
            plan_output_line(&s->plan, line, s->folder);
        if (!error.empty() || !patch_file_rewind(&s->script, &error)) return failure(error);
    }
    if (path_same_file(o.output, o.patch))
        return usage_error("the output " + o.output + " would overwrite the patch");
    for (const auto& [number, input] : s->plan.inputs) {
        if (path_same_file(o.output, input))
            return usage_error("the output " + o.output + " would overwrite " + input +
                               ", which " + o.patch + ":" + std::to_string(number) + " reads");
    }
    return -1;
}

// Starts the host with the runner's classes and loads the module.
bool start_host(const options& o, std::string* error) {
    host_options host{};
    host.samplerate = 44100.0;
    host.vector_size = 64;
    host.keep_outlet_vectors = false;  // nothing here reads an outlet after a vector
    // The device's callback must never wait on a worker: live audio runs on one thread.
    host.threads = o.play ? 1 : o.threads;
    host_init(host);
    runner_objects_register();
    // An absolute path, so that the loader opens this file and searches nowhere.
    const std::string module = path_shown(o.module);
    if (host_load_module(module, error)) return true;
    host_quit();
    const std::string cause = path_read_cause(module);
    // The loader's own words start with the path.
    if (error->rfind(module + ": ", 0) == 0) error->erase(0, module.size() + 2);
    *error = "cannot load the module " + module + ": " + (cause.empty() ? *error : cause);
    return false;
}

// The sound file for a render, or the device (and its file) for --play.
bool open_output(session* s, std::string* error) {
    const options& o = s->o;
    if (o.play) {
        s->live = play_open({o.device, o.output, s->format, o.quiet}, error);
        play_catch_interrupt();
        return s->live != nullptr;
    }
    s->output =
        sound_writer_open(o.output, s->plan.samplerate, s->plan.channels, s->format, error);
    return s->output != nullptr;
}

void patch_start(session* s, patch* p) {
    p->path = s->typed ? "stdin" : s->o.patch;
    p->live = s->live.get();
    p->folder = s->folder;
    p->output = s->output.get();
    p->output_channels = s->plan.channels;
    p->output_rate = s->plan.samplerate;
    p->render_progress = progress_make(s->o.quiet);
    p->strict = s->o.strict;
    log_lines_attach(p);
}

// Runs one line's statement, then the deferred work it left, under its line.
bool run_line(session* s, patch* p, const script_line& line, std::string* error) {
    if (!line.error.empty()) {
        *error = line.error;
        return false;
    }
    if (line.words.empty()) return true;
    if (s->typed && !play_started(s->live.get())) {
        // The device opens with the rate and the channels known by then.
        plan_output_line(&s->plan, line, s->folder);
        p->output_rate = s->plan.samplerate;
        p->output_channels = s->plan.channels;
    }
    const int64_t errors_before = p->object_errors;
    bool ok = statement_run(p, line, error);
    // Typed statements are heard from "dsp on", without a render.
    if (ok && s->typed && p->audio_on && line.words[0].text == "dsp")
        ok = play_start(s->live.get(), p, error);
    host_idle();
    if (ok && p->strict && p->object_errors > errors_before) {
        *error = "--strict: the object's error above fails this statement";
        return false;
    }
    return ok;
}

// Every statement in turn; a script stops at the first that fails, typed
// statements go on after one fails, as a person would. The exit status.
int run_statements(session* s, patch* p) {
    int status = 0;
    std::string read_error;
    play_input input;
    script_line line{};
    const auto idle = [&] {
        std::string why;
        if (!play_idle(s->live.get(), &why) && s->idle_error.empty()) s->idle_error = why;
        return !play_interrupted();
    };
    const auto next_line = [&] {
        return s->typed ? play_input_next(&input, &line, &read_error, idle)
                        : patch_file_next(&s->script, &line, &read_error);
    };
    if (s->typed) play_input_begin(&input, p->path);
    while ((status == 0 || s->typed) && next_line()) {
        std::string error;
        if (!run_line(s, p, line, &error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s:%d: %s\n", p->path.c_str(), line.number, error.c_str());
            status = exit_failure;
        }
        p->line = 0;
    }
    if (s->typed) play_input_end(&input);
    if (status == 0 && !read_error.empty()) status = failure(read_error);
    return status;
}

// One line for each thing worth knowing about the output; under --strict
// they fail the run. The exit status, given the run's one.
int warn_about_output(const session& s, const patch& p, const output_check& check, int status) {
    const bool float_file =
        s.format == sample_format::float32 || s.format == sample_format::float64;
    const std::vector<std::string> lines =
        output_warnings(s.o.output, check, p.history, p.output_rate, float_file);
    for (const std::string& line : lines)
        std::fprintf(stderr, "orvix-render: warning: %s\n", line.c_str());
    if (lines.empty() || !s.o.strict) return status;
    return failure(std::string("--strict: the warning") + (lines.size() > 1 ? "s" : "") +
                   " above fail" + (lines.size() > 1 ? "" : "s") + " the run");
}

// Stops the device, tears the patch and the host down and closes the file,
// saying what clipped and what else it holds worth a word. The exit status,
// given the statements' one; *written is false when the file could not be
// finished.
int finish_output(session* s, patch* p, int status, bool* written) {
    std::string error;
    *written = true;
    output_check check;
    if (s->live) {
        if (!play_finish(s->live.get(), p, &error)) status = failure(error);
        if (const output_check* played = play_file_check(s->live.get())) check = *played;
    }
    if (!s->idle_error.empty()) status = failure(s->idle_error);
    s->live.reset();
    patch_teardown(p);
    host_quit();
    std::fflush(stdout);
    if (s->output) {
        check = sound_writer_check(s->output.get());
        double largest = 0.0;
        const int64_t clipped = sound_writer_clipped(s->output.get(), &largest);
        if (!sound_writer_finish(std::move(s->output), &error)) {
            *written = false;
            return failure(error);
        }
        if (clipped > 0)
            std::fprintf(stderr,
                         "orvix-render: %s: %lld samples were clipped at full scale (the largest "
                         "magnitude was %.17g); the file is written\n",
                         s->o.output.c_str(), static_cast<long long>(clipped), largest);
    }
    // After a statement failed, its message is the word that matters.
    if (!s->writes_file || status != 0) return status;
    return warn_about_output(*s, *p, check, status);
}

int run(int argc_given, char** argv_given) {
    joined_argv args = join_arguments(argc_given, argv_given);
    session s;
    const int parsed =
        parse_options(static_cast<int>(args.words.size()), args.argv.data(), &s.o);
    if (parsed >= 0) return parsed;
    std::string error;
    if (s.o.list_devices) return play_list_devices(&error) ? 0 : failure(error);
    if (const int settled = settle_options(&s); settled >= 0) return settled;
    if (const int planned = plan_script(&s); planned >= 0) return planned;
    if (!start_host(s.o, &error)) return failure(error);
    if (!open_output(&s, &error)) {
        host_quit();
        return failure(error);
    }
    patch p{};
    patch_start(&s, &p);
    bool written = false;
    const int status = finish_output(&s, &p, run_statements(&s, &p), &written);
    if (written && s.o.plot && !plot_sound_file(s.o.output, s.o.picture, nullptr, &error))
        return failure(error);
    return status;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }

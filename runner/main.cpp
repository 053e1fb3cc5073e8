// orvix-render: renders a patch script to a sound file.
//
// Exit status: 0 on success, 1 when a statement (or loading, reading or
// writing a file) fails, 2 for a usage error.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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
    "Renders the patch script PATCH (without it, the demo patch) to a sound file.\n"
    "\n"
    "  -o, --output PATH  sound file to write (default: the patch's name with .wav,\n"
    "                     in the current folder); .wav, .aiff, .aif or .flac\n"
    "      --format F     float32 (default; pcm24 for .flac), float64, pcm16, pcm24\n"
    "      --module PATH  the module to load (default: orvix~.so beside orvix-render)\n"
    "  -q, --quiet        no progress output\n"
    "      --strict       a value a setter refuses, or an unknown creation attribute,\n"
    "                     fails its statement\n"
    "      --plot [PICTURE.png]  also draw the output (default: its name with .png)\n"
    "      --play         play through the audio output in real time; with -o, also\n"
    "                     write what was played; PATCH - reads statements as typed\n"
    "      --device NAME  the output device for --play\n"
    "      --threads N    threads that compute the audio, 1 to 256 (default: the\n"
    "                     processors this process may use); the output is the same\n"
    "                     for every N. --play uses one\n"
    "      --list-devices the output devices\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "\n"
    "Exit status: 0 on success; 1 when a statement fails (the message starts with\n"
    "PATCH:LINE:) or a file cannot be read or written; 2 for a usage error.\n"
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
    int32_t threads = 0;  // 0: every processor the process may use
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

// The demo patch: beside the build folder's parent, beside the program, or in
// the source folder the program was built from.
std::string find_demo() {
    const fs::path folder = program_folder();
    for (const fs::path& candidate :
         {folder / ".." / "examples" / "demo.patch", folder / "examples" / "demo.patch",
          fs::path(ORVIX_SOURCE_DIR) / "examples" / "demo.patch"}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
    }
    return {};
}

// "--plot PICTURE.png" as "--plot=PICTURE.png": a word after --plot is its
// picture when it names a PNG.
std::vector<std::string> join_plot_picture(int argc, char** argv) {
    std::vector<std::string> words(argv, argv + argc);
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "--") break;
        if (words[i] == "--plot" && fs::path(words[i + 1]).extension() == ".png") {
            words[i] += "=" + words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    return words;
}

int run(int argc_given, char** argv_given) {
    std::vector<std::string> words = join_plot_picture(argc_given, argv_given);
    std::vector<char*> argv_joined;
    for (std::string& w : words) argv_joined.push_back(w.data());
    argv_joined.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    char** argv = argv_joined.data();

    options o;
    const int parsed = parse_options(argc, argv, &o);
    if (parsed >= 0) return parsed;
    std::string error;
    if (o.list_devices) return play_list_devices(&error) ? 0 : failure(error);
    if (!o.device.empty() && !o.play) return usage_error("--device goes with --play");
    // Statements typed on standard input: no file to plan from.
    const bool typed = o.play && o.patch == "-";
    if (o.patch == "-" && !o.play) return usage_error("PATCH - goes with --play");
    // Playing writes a file only when asked to.
    const bool writes_file = !o.play || !o.output.empty();
    if (o.plot && !writes_file) return usage_error("--plot with --play needs -o");

    if (o.patch.empty()) {
        o.patch = find_demo();
        if (o.patch.empty()) return failure("cannot find the demo patch; give a PATCH");
    }
    if (o.output.empty() && writes_file) o.output = fs::path(o.patch).stem().string() + ".wav";
    if (writes_file && !sound_container_known(o.output))
        return usage_error("cannot tell the file type of " + o.output +
                           "; end it in .wav, .aiff or .flac");
    sample_format format = sound_default_format(o.output);
    if (!o.format_name.empty()) {
        if (!sample_format_from_name(o.format_name, &format))
            return usage_error("unknown format " + o.format_name +
                               "; use float32, float64, pcm16 or pcm24");
        if (writes_file && !sound_container_takes(o.output, format))
            return usage_error(o.output + " cannot hold " + o.format_name + " samples");
    }
    if (o.module.empty()) o.module = (program_folder() / "orvix~.so").string();
    if (o.plot && o.picture.empty()) o.picture = plot_default_picture(o.output);
    if (o.plot && (path_same_file(o.picture, o.output) || path_same_file(o.picture, o.patch)))
        return usage_error("the picture " + o.picture + " would overwrite a file it draws from");

    patch_file script{};
    if (!typed && !patch_file_open(&script, o.patch, &error)) return failure(error);
    // A first pass over the script fixes what the output file needs before any
    // statement runs; the second runs the statements as it reads them.
    const std::string folder = fs::path(o.patch).parent_path().string();
    output_plan plan;
    script_line line{};
    while (!typed && patch_file_next(&script, &line, &error))
        plan_output_line(&plan, line, folder);
    if (!error.empty() || (!typed && !patch_file_rewind(&script, &error))) return failure(error);
    if (path_same_file(o.output, o.patch))
        return usage_error("the output " + o.output + " would overwrite the patch");
    for (const auto& [number, input] : plan.inputs) {
        if (path_same_file(o.output, input))
            return usage_error("the output " + o.output + " would overwrite " + input +
                               ", which " + o.patch + ":" + std::to_string(number) + " reads");
    }

    host_options host{};
    host.samplerate = 44100.0;
    host.vector_size = 64;
    host.keep_outlet_vectors = false;  // nothing here reads an outlet after a vector
    // The device's callback must never wait on a worker: live audio runs on one thread.
    host.threads = o.play ? 1 : (o.threads > 0 ? o.threads : host_available_processors());
    host_init(host);
    runner_objects_register();
    // An absolute path, so that the loader opens this file and searches nowhere.
    const std::string module = path_shown(o.module);
    if (!host_load_module(module, &error)) {
        host_quit();
        const std::string cause = path_read_cause(module);
        // The loader's own words start with the path.
        if (error.rfind(module + ": ", 0) == 0) error.erase(0, module.size() + 2);
        return failure("cannot load the module " + module + ": " +
                       (cause.empty() ? error : cause));
    }

    sound_writer_ptr output;
    player_ptr live;
    if (o.play) {
        live = play_open({o.device, o.output, format, o.quiet}, &error);
        play_catch_interrupt();
    }
    else
        output = sound_writer_open(o.output, plan.samplerate, plan.channels, format, &error);
    if (!output && !live) {
        host_quit();
        return failure(error);
    }

    patch p{};
    p.path = typed ? "stdin" : o.patch;
    p.live = live.get();
    p.folder = folder;
    p.output = output.get();
    p.output_channels = plan.channels;
    p.output_rate = plan.samplerate;
    p.render_progress = progress_make(o.quiet);
    p.strict = o.strict;
    log_lines_attach(&p);

    int status = 0;
    std::string read_error;
    play_input input;
    std::string idle_error;
    const auto idle = [&] {
        std::string why;
        if (!play_idle(live.get(), &why) && idle_error.empty()) idle_error = why;
        return !play_interrupted();
    };
    const auto next_line = [&] {
        return typed ? play_input_next(&input, &line, &read_error, idle)
                     : patch_file_next(&script, &line, &read_error);
    };
    // Typed statements go on after one fails, as a person would.
    while ((status == 0 || typed) && next_line()) {
        if (typed && !play_started(live.get())) {
            // The device opens with the rate and the channels known by then.
            plan_output_line(&plan, line, folder);
            p.output_rate = plan.samplerate;
            p.output_channels = plan.channels;
        }
        bool ok = true;
        if (!line.error.empty()) {
            ok = false;
            error = line.error;
        } else if (!line.words.empty()) {
            const int64_t errors_before = p.object_errors;
            ok = statement_run(&p, line, &error);
            // Typed statements are heard from "dsp on", without a render.
            if (ok && typed && p.audio_on && line.words[0].text == "dsp")
                ok = play_start(live.get(), &p, &error);
            // Deferred work of the statement runs in its turn, under its line.
            host_idle();
            if (ok && p.strict && p.object_errors > errors_before) {
                ok = false;
                error = "--strict: the object's error above fails this statement";
            }
        }
        if (!ok) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s:%d: %s\n", p.path.c_str(), line.number, error.c_str());
            status = exit_failure;
        }
        p.line = 0;
    }
    if (status == 0 && !read_error.empty()) status = failure(read_error);

    if (live && !play_finish(live.get(), &p, &error)) status = failure(error);
    if (!idle_error.empty()) status = failure(idle_error);
    live.reset();
    patch_teardown(&p);
    host_quit();
    std::fflush(stdout);
    double largest = 0.0;
    const int64_t clipped = output ? sound_writer_clipped(output.get(), &largest) : 0;
    bool written = true;
    if (output && !sound_writer_finish(std::move(output), &error)) {
        failure(error);
        status = exit_failure;
        written = false;
    } else if (clipped > 0) {
        std::fprintf(stderr,
                     "orvix-render: %s: %lld samples were clipped at full scale (the largest "
                     "magnitude was %.17g); the file is written\n",
                     o.output.c_str(), static_cast<long long>(clipped), largest);
    }
    if (written && o.plot && !plot_sound_file(o.output, o.picture, nullptr, &error)) {
        failure(error);
        status = exit_failure;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }

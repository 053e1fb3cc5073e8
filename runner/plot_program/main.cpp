// orvix-plot: draws a sound file.
//
// Exit status: 0 on success, 1 when the file cannot be read or the picture
// cannot be written, 2 for a usage error.
#include <getopt.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "runner/plot.h"

namespace {

const char* const usage_text =
    "usage: orvix-plot [options] SOUNDFILE\n"
    "Draws every channel of SOUNDFILE (any file libsndfile reads) into a PNG: the\n"
    "whole sound as a min/max envelope, its spectrogram (level in dB over time and\n"
    "log frequency), its first few periods, and its spectrum with the strongest\n"
    "peaks labelled.\n"
    "\n"
    "  -o, --output PICTURE  the PNG to write (default: SOUNDFILE's name with .png)\n"
    "  -h, --help            this text\n"
    "      --version         the version\n";

int usage_error(const std::string& text) {
    std::fprintf(stderr, "orvix-plot: %s\nTry 'orvix-plot --help'.\n", text.c_str());
    return 2;
}

int run(int argc, char** argv) {
    // 256 lies above every one-byte option letter, so --version cannot be taken for a short
    // option.
    enum { opt_version = 256 };
    const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    std::string picture;
    // This silences getopt's own messages, leaving usage_error to report. The leading ':' in the
    // option string makes a missing value come back as ':' instead of '?'.
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":o:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': picture = optarg; break;
        case 'h': std::fputs(usage_text, stdout); return 0;
        case opt_version: std::puts("orvix-plot " ORVIX_VERSION); return 0;
        // A value can be missing only at the last argument, which getopt has already stepped past,
        // so optind - 1 is the option as typed.
        case ':': return usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
        default: return usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (argc - optind != 1) return usage_error("give one SOUNDFILE");
    const std::string sound = argv[optind];
    if (sound.empty()) return usage_error("the SOUNDFILE is an empty name");
    // An empty -o value also gets the default. For the input "a.png" the default is "a.png"
    // itself, which the check below refuses.
    if (picture.empty()) picture = plot_default_picture(sound);
    std::error_code ec;
    // equivalent compares the files behind the names, so a link or another spelling of the path is
    // caught. It gives false through ec when the picture does not exist yet; the string comparison
    // still catches equal names when neither file exists.
    if (std::filesystem::equivalent(sound, picture, ec) || picture == sound)
        return usage_error("the picture " + picture + " would overwrite the sound file");

    std::string error;
    if (!plot_sound_file(sound, picture, nullptr, &error)) {
        std::fprintf(stderr, "orvix-plot: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }

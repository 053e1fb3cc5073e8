// The command line and the file it writes: formats, containers, usage
// errors, and the demo that ships with the project.
#include <cmath>
#include <numbers>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

// Channel 0 a 440 Hz cosine, channel 1 the constant -0.25, at 48 kHz.
constexpr const char* two_channels =
    "samplerate 48000\n"
    "new osc orvix~ 440\n"
    "new level sig~ -0.25\n"
    "new out dac~ 2\n"
    "connect osc 0 out 0\n"
    "connect level 0 out 1\n"
    "dsp on\n"
    "render 10ms\n";

// One output name and format option, with the container and precision the file must read back
// with.
struct format_case {
    const char* output;
    const char* format;  // "" for the default
    int expected;        // libsndfile's container | subtype; floats in a .wav are extensible
    double tolerance;    // of the format's quantisation, on top of the table's
};

// The PCM tolerances are one step of the format: 1/32768 for 16 bits, 1/8388608 for 24. 6e-8 is
// just above 2^-24, the largest rounding error of a float32 below magnitude 2. With no format
// given, .wav and .aiff hold float32 and .flac holds pcm24; OUT.WAV shows that the extension's
// case does not matter.
const format_case format_cases[] = {
    {"out.wav", "", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 6e-8},
    {"out.wav", "float32", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 6e-8},
    {"out.wav", "float64", SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, 1e-12},
    {"out.wav", "pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768},
    {"out.wav", "pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0 / 8388608},
    {"OUT.WAV", "", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 6e-8},
    {"out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 6e-8},
    {"out.aif", "pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1.0 / 32768},
    {"out.aiff", "float64", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 1e-12},
    {"out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0 / 8388608},
    {"out.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 32768},
};

TEST(Output, FormatsAndContainersReadBack) {
    for (const format_case& c : format_cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.format);
        const fs::path folder = fresh_folder();
        write_text(folder / "two.patch", two_channels);
        std::vector<std::string> args = {"-o", c.output};
        // The default is tested by leaving the option out, not by passing an empty value.
        if (*c.format) args.insert(args.end(), {"--format", c.format});
        args.push_back("two.patch");
        const run_result r = run_render(args, folder);
        ASSERT_EQ(r.status, 0) << r.err;

        const sound s = read_sound(folder / c.output);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.format, c.expected);
        EXPECT_EQ(s.samplerate, 48000);
        ASSERT_EQ(s.channels, 2);
        EXPECT_EQ(s.frames, 512);  // 480 samples, rounded up to whole 64-sample vectors
        const double tolerance = c.tolerance + cosine_tolerance;
        EXPECT_TRUE(channel_near(
            s, 0, 0, s.frames,
            [](int64_t n) { return std::cos(2.0 * std::numbers::pi * 440.0 * n / 48000.0); },
            tolerance));
        // A constant beside the cosine shows that the channels are neither swapped nor mixed.
        EXPECT_TRUE(channel_near(s, 1, 0, s.frames, [](int64_t) { return -0.25; }, tolerance));
    }
}

// Clipping is reported once, at the end, with its count and largest
// magnitude; full scale itself is no clipping. Floats never clip: their peak
// past full scale and where it is are said instead.
TEST(Output, IntegerFormatsClipAtFullScaleAndSaySoOnce) {
    const fs::path folder = fresh_folder();
    // Inputs 3 and -2.5 lie past full scale on either side, and 1 is exactly on it. Two renders
    // check that the clipping report is not repeated for each.
    write_text(folder / "loud.patch",
               "new a sig~ 3\nnew b sig~ -2.5\nnew c sig~ 1\nnew out dac~ 3\n"
               "connect a 0 out 0\nconnect b 0 out 1\nconnect c 0 out 2\n"
               "dsp on\nrender 64\nrender 64\n");
    const run_result r = run_render({"--format", "pcm16", "loud.patch"}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    // Two renders of 64 frames give 128 frames, and two of the three channels clip in each: 2 *
    // 128 = 256. The channel at exactly 1 adds nothing to the count.
    EXPECT_EQ(r.err,
              "orvix-render: loud.wav: 256 samples were clipped at full scale (the largest "
              "magnitude was 3); the file is written\n");
    const sound s = read_sound(folder / "loud.wav");
    ASSERT_TRUE(s.ok);
    // The largest pcm16 value is 32767, which reads back as 32767/32768, so positive full scale is
    // one step short of 1 and needs the tolerance.
    EXPECT_TRUE(channel_near(s, 0, 0, 128, [](int64_t) { return 1.0; }, 1.0 / 32768));
    EXPECT_TRUE(channel_near(s, 1, 0, 128, [](int64_t) { return -1.0; }, 1.0 / 32768));
    EXPECT_TRUE(channel_near(s, 2, 0, 128, [](int64_t) { return 1.0; }, 1.0 / 32768));

    // The same patch without --format into an .aiff gives float32, so the values pass unclipped.
    // The warning names the largest peak alone, 3, which is 20 * log10(3) = 9.5 dB; the -2.5 on
    // channel 2 is not mentioned.
    const run_result floats = run_render({"-o", "loud.aiff", "loud.patch"}, folder);
    ASSERT_EQ(floats.status, 0);
    EXPECT_EQ(floats.err,
              "orvix-render: warning: loud.aiff: the peak, 3 (+9.5 dB), is above full scale, at "
              "0 s (frame 0), channel 1 (dac~ inlet 0); the float file keeps it, a player may "
              "clip it\n");
    EXPECT_EQ(read_sound(folder / "loud.aiff").at(0, 0), 3.0);
}

TEST(Output, TheWidestDacSetsTheChannelsAndDacsOnOneChannelAreSummed) {
    const fs::path folder = fresh_folder();
    // The wide dac~ is created after the first render, yet the file has three channels from frame
    // 0. The second "dsp on" builds the chain again with the new objects in it.
    write_text(folder / "dacs.patch",
               "new a sig~ 0.25\nnew b sig~ 0.5\nnew narrow dac~\n"
               "connect a 0 narrow 0\ndsp on\nrender 64\n"
               "new wide dac~ 3\nconnect b 0 wide 0\nconnect b 0 wide 2\ndsp on\nrender 64\n");
    const run_result r = run_render({"dacs.patch"}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    const sound s = read_sound(folder / "dacs.wav");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.channels, 3);
    ASSERT_EQ(s.frames, 128);
    // Channel 0 has just the narrow dac~ at first, 0.25, then both: 0.25 + 0.5 = 0.75. These
    // values are exact in float32, so the tolerance can be 0.
    EXPECT_TRUE(channel_near(s, 0, 0, 128, [](int64_t n) { return n < 64 ? 0.25 : 0.75; }, 0.0));
    EXPECT_TRUE(channel_near(s, 1, 0, 128, [](int64_t) { return 0.0; }, 0.0));
    EXPECT_TRUE(channel_near(s, 2, 0, 128, [](int64_t n) { return n < 64 ? 0.0 : 0.5; }, 0.0));
}

TEST(Output, WithoutDacTheFileHasOneSilentChannel) {
    const fs::path folder = fresh_folder();
    // Each render rounds up to whole 64-sample vectors by itself: 100 becomes 128 and 28 becomes
    // 64. The second runs with audio off and still adds its frames.
    write_text(folder / "quiet.patch", "new osc orvix~ 440\ndsp on\nrender 100\ndsp off\nrender 28\n");
    ASSERT_EQ(run_render({"quiet.patch"}, folder).status, 0);
    const sound s = read_sound(folder / "quiet.wav");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.frames, 128 + 64);
    EXPECT_TRUE(channel_near(s, 0, 0, s.frames, [](int64_t) { return 0.0; }, 0.0));
}

// A header counts the data in a fixed number of bits; a render past that is
// refused before it runs, and the file keeps what came before it.
TEST(Output, ARenderPastWhatTheFileTypeCanHoldIsRefused) {
    // A render too long for its file type, with the alternatives the message must offer.
    struct room_case {
        const char* output;
        const char* format;
        const char* duration;  // 2.4 GB of samples after the first 64 frames
        const char* hint;      // what would hold all 600000064 (or 3600000064) frames
        const char* reason;
    };
    // At one channel, 600000000 frames of float32 take 2.4e9 bytes: past the 2^31 (about 2.15e9)
    // of an .aiff but within the 2^32 (about 4.29e9) of a .wav. As float64 they take 4.8e9, too
    // many for a .wav, while float32 would fit. 3600000000 frames of pcm16 take 7.2e9, which
    // leaves the .flac.
    const room_case cases[] = {
        {"out.aiff", "float32", "600000000",
         "it would fit with --format pcm16, or with --format pcm24, or in a .flac output "
         "(pcm24), or in a .wav output",
         "an .aiff counts its bytes in 31 bits"},
        {"out.wav", "float64", "600000000",
         "it would fit with --format pcm16, or with --format pcm24, or with --format float32, "
         "or in a .flac output (pcm24)",
         "a .wav counts its bytes in 32 bits"},
        {"out.wav", "pcm16", "3600000000", "it would fit in a .flac output",
         "a .wav at two bytes a sample"},
    };
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path folder = fresh_folder();
        write_text(folder / "long.patch", std::string("new s sig~ 0.5\nnew out dac~\n"
                                                      "connect s 0 out 0\ndsp on\nrender 64\n"
                                                      "render ") +
                                              c.duration + "\n");
        const run_result r =
            run_render({"-o", c.output, "--format", c.format, "long.patch"}, folder);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("long.patch:6: the output file cannot hold", 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with(std::string("; ") + c.hint + "\n")) << r.err;
        const sound s = read_sound(folder / c.output);
        ASSERT_TRUE(s.ok);
        // Just the frames of the first render are there: the refused one added none, not even a
        // part.
        EXPECT_EQ(s.frames, 64);
        EXPECT_TRUE(channel_near(s, 0, 0, 64, [](int64_t) { return 0.5; }, 1.0 / 32768));
    }
}

// A file that meets a full disk (here a file size limit, which fails a write
// the same way) stops the render with the cause in plain words; what was
// written before stays a valid file whose header counts every frame in it.
TEST(Output, AFullDiskStopsTheRenderAndLeavesAValidFile) {
    struct disk_case {
        const char* format;
        // The patch has one channel, so a frame is as long as one sample.
        int bytes_per_frame;
        double tolerance;
    };
    const disk_case cases[] = {{"float32", 4, 6e-8}, {"pcm16", 2, 1.0 / 32768}};
    // Has to stay below the smaller of the two full renders: 48000 frames are 192000 bytes as
    // float32 and 96000 as pcm16, so both cases hit the limit partway.
    constexpr int64_t limit = 65536;
    for (const disk_case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path folder = fresh_folder();
        write_text(folder / "c.patch", "samplerate 48000\nnew osc orvix~ 440\nnew out dac~\n"
                                       "connect osc 0 out 0\ndsp on\nrender 1s\n");
        run_options options;
        options.file_size_limit = limit;
        const run_result r =
            run_render({"-q", "-o", "out.wav", "--format", c.format, "c.patch"}, folder, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "c.patch:6: cannot write " + fs::canonical(folder).string() +
                             "/out.wav: the file system refused more data (file too large)\n");
        EXPECT_EQ(fs::file_size(folder / "out.wav"), static_cast<uintmax_t>(limit))
            << "it holds all the limit allows";
        // Compares the length the header declares with the bytes that follow it, which a reader
        // such as libsndfile might quietly reconcile.
        const wav_data data = read_wav_data(folder / "out.wav");
        ASSERT_TRUE(data.found);
        EXPECT_EQ(data.declared, data.present) << "the header counts the bytes that are there";
        EXPECT_EQ(data.present % c.bytes_per_frame, 0) << "whole frames";
        const sound s = read_sound(folder / "out.wav");
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.frames, data.present / c.bytes_per_frame);
        // The samples are checked up to the cut, so the last frames before the failed write must
        // be right too.
        EXPECT_TRUE(channel_near(s, 0, 0, s.frames,
                                 [](int64_t n) {
                                     return std::cos(2.0 * std::numbers::pi * 440.0 *
                                                     static_cast<double>(n) / 48000.0);
                                 },
                                 cosine_tolerance + c.tolerance));
    }
}

// A command line the runner must refuse before it writes; reason is just the label in a failure's
// trace.
struct usage_case {
    std::vector<std::string> args;
    const char* message;  // the start of standard error
    const char* reason;
};

TEST(Output, UsageErrorsExitWithStatus2AndWriteNothing) {
    // The last two cases protect an input from being overwritten: first the patch itself, then a
    // sound file that one of its buffer statements names. The second can be known only by looking
    // into the script before the output is opened.
    const usage_case cases[] = {
        {{"--bogus", "p.patch"}, "orvix-render: unknown option --bogus", "an unknown option"},
        {{"p.patch", "-o"}, "orvix-render: option -o needs a value", "an option without its value"},
        {{"p.patch", "q.patch"}, "orvix-render: give at most one PATCH", "two patches"},
        {{""}, "orvix-render: the PATCH is an empty name", "an empty PATCH is not the demo"},
        {{"--format", "float16", "p.patch"}, "orvix-render: unknown format float16",
         "an unknown format"},
        {{"-o", "out.mp3", "p.patch"}, "orvix-render: cannot tell the file type of out.mp3",
         "an unknown container"},
        {{"-o", "out", "p.patch"}, "orvix-render: cannot tell the file type of out",
         "no extension"},
        {{"-o", "out.flac", "--format", "float32", "p.patch"},
         "orvix-render: out.flac cannot hold float32 samples", "floats in a .flac"},
        {{"-o", "p.wav", "p.wav"}, "orvix-render: the output p.wav would overwrite the patch",
         "the output is the patch"},
        {{"-o", "in.wav", "p.patch"}, "orvix-render: the output in.wav would overwrite in.wav",
         "the output is a file the patch reads"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path folder = fresh_folder();
        const std::string patch = "buffer w file in.wav\nrender 64\n";
        write_text(folder / "p.patch", patch);
        // The patch text is stored under a .wav name as well, so that "-o p.wav p.wav" names a
        // usable patch and a valid output type, and the clash is the one thing wrong.
        write_text(folder / "p.wav", patch);
        write_text(folder / "in.wav", "not sound");
        const run_result r = run_render(c.args, folder);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        // Both inputs must keep their exact text: opening either one for writing would already
        // have emptied it.
        EXPECT_EQ(read_text(folder / "p.wav"), patch);
        EXPECT_EQ(read_text(folder / "in.wav"), "not sound");
        EXPECT_FALSE(fs::exists(folder / "out.wav"));
    }
}

// Each message names the file as the runner resolved it and says why in
// plain words.
TEST(Output, FilesThatCannotBeOpenedExitWithStatus1AndSayWhy) {
    const fs::path folder = fresh_folder();
    // The messages hold resolved paths, so the expected ones are built from the canonical folder,
    // in case the path of the temporary folder goes through a symbolic link.
    const std::string here = fs::canonical(folder).string();
    write_text(folder / "p.patch", "render 64\n");
    fs::create_directory(folder / "sub");
    fs::create_symlink("/dev/full", folder / "full.wav");  // a device that is always full
    // The name in a buffer statement is looked up beside its patch, not in the working folder:
    // nothere.wav is reported as missing from sub.
    write_text(folder / "sub" / "reads.patch", "buffer b file nothere.wav\n");
    write_text(folder / "sub" / "text.patch", "buffer b file reads.patch\n");
    struct open_case {
        std::vector<std::string> args;
        std::string message;  // the whole of standard error
        // False when the run fails before the output is opened, true when a statement of the
        // script fails, since the output exists by then.
        bool output_made;
    };
    const open_case cases[] = {
        {{"missing.patch"}, "orvix-render: cannot read " + here + "/missing.patch: no such file\n",
         false},
        {{"-o", "no/such/folder/out.wav", "p.patch"},
         "orvix-render: cannot write " + here + "/no/such/folder/out.wav: no such folder\n", false},
        {{"--module", "none.so", "p.patch"},
         "orvix-render: cannot load the module " + here + "/none.so: no such file\n", false},
        {{"--module", "p.patch", "p.patch"},
         "orvix-render: cannot load the module " + here + "/p.patch: ", false},
        {{"-o", "full.wav", "p.patch"},
         "orvix-render: cannot write " + here + "/full.wav: no space left on the device\n",
         false},
        {{"-o", "out.wav", "sub/reads.patch"},
         "sub/reads.patch:1: cannot read " + here + "/sub/nothere.wav: no such file\n", true},
        {{"-o", "out.wav", "sub/text.patch"},
         "sub/text.patch:1: cannot read " + here +
             "/sub/reads.patch: it is not a sound file libsndfile reads (",
         true},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        const run_result r = run_render(c.args, folder);
        EXPECT_EQ(r.status, 1);
        // A message that ends in a newline is compared whole. The others stop where the text of
        // the dynamic loader or of libsndfile begins, which can differ between systems, so just
        // their start is checked.
        if (c.message.back() == '\n') {
            EXPECT_EQ(r.err, c.message);
        } else {
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        }
        EXPECT_EQ(fs::exists(folder / "out.wav"), c.output_made);
        // The cases share one folder, so an out.wav left behind would make the next case's
        // existence check wrong.
        fs::remove(folder / "out.wav");
    }
    // p.wav would be the default output of p.patch; the --module cases give no -o, and must fail
    // before creating it.
    EXPECT_FALSE(fs::exists(folder / "p.wav"));
}

TEST(Output, HelpAndVersion) {
    const fs::path folder = fresh_folder();
    const run_result help = run_render({"--help"}, folder);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: orvix-render [options] [PATCH]\n", 0), 0u) << help.out;
    // The last string includes a line break, so it also fixes where the help text wraps.
    for (const char* shown : {".aif", "--strict", "Exit status: 0", "2 for a usage error",
                              "README, section\n\"Scripts\""})
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
    const run_result version = run_render({"--version"}, folder);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("orvix-render ", 0), 0u) << version.out;
}

// The demo asks for 48 kHz stereo: four 750 ms cosines (563 vectors of 64
// each), 3 s of wavetables and two passes of the 84224-frame ramp.
constexpr int64_t demo_frames = 4 * 563 * 64 + 3 * 48000 + 2 * 84224;

// Checks the demo's format, its exact length and that each channel is clearly audible, not its
// samples.
void expect_demo(const fs::path& file) {
    const sound s = read_sound(file);
    ASSERT_TRUE(s.ok) << file;
    EXPECT_EQ(s.samplerate, 48000);
    EXPECT_EQ(s.channels, 2);
    // 750 ms are 36000 samples, or 562.5 vectors, so each cosine takes 563. In all 144128 + 144000
    // + 168448 = 456576 frames.
    EXPECT_EQ(s.frames, demo_frames);
    for (int c = 0; c < s.channels; ++c) {
        double energy = 0.0;
        for (int64_t n = 0; n < s.frames; ++n) energy += s.at(n, c) * s.at(n, c);
        // The root mean square of the whole channel. A full-scale cosine has about 0.707, so 0.3
        // leaves room for quieter parts but fails a channel that is silent for most of its length.
        EXPECT_GT(std::sqrt(energy / static_cast<double>(s.frames)), 0.3) << "channel " << c;
    }
}

TEST(Demo, RendersAsMakeDemoAsksAndWithoutAPatch) {
    const fs::path folder = fresh_folder();
    // As `make demo` runs it.
    const run_result asked =
        run_render({"-o", "demo.wav", (examples / "demo.patch").string()}, folder);
    EXPECT_EQ(asked.status, 0) << asked.err;
    expect_demo(folder / "demo.wav");

    const fs::path other = fresh_folder();
    // With no PATCH the runner finds its own demo and writes demo.wav in the working folder, the
    // same name the first run had to ask for.
    const run_result plain = run_render({"-q"}, other);
    EXPECT_EQ(plain.status, 0) << plain.err;
    expect_demo(other / "demo.wav");
}

TEST(Demo, StarterPatchesRender) {
    for (const char* name : {"cosine", "wavetable", "modulation", "fm", "envelope", "sampler",
                             "chime"}) {
        SCOPED_TRACE(name);
        const fs::path folder = fresh_folder();
        const run_result r =
            run_render({(examples / (std::string(name) + ".patch")).string()}, folder);
        EXPECT_EQ(r.status, 0) << r.err;
        // An empty standard error also rules out the warnings about a silent file and about a peak
        // above full scale, so the starter patches must be audible and stay within range.
        EXPECT_EQ(r.err, "");
        // The output takes the patch's name but goes to the working folder, not beside the patch
        // in the examples.
        const sound s = read_sound(folder / (std::string(name) + ".wav"));
        ASSERT_TRUE(s.ok);
        EXPECT_GT(s.frames, 0);
    }
}

}  // namespace
}  // namespace runner_test

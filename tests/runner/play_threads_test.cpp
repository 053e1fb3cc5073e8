// Live playback, headless: each test gives orvix-render a HOME of its own
// whose ALSA configuration makes the default output a virtual card. The
// card's file plugin pipes what is played to tests/runner/paced_sink.py,
// which takes it at the card's rate (so that playback runs in real time),
// keeps it, and counts the times it ran dry.
#include <poll.h>
#include <pty.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <numbers>
#include <thread>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

const fs::path paced_sink = fs::path(ORVIX_SOURCE_DIR) / "tests" / "runner" / "paced_sink.py";

struct virtual_card {
    fs::path home;
    fs::path capture;  // what the card played, raw 32-bit floats
    fs::path report;   // how often it ran dry
    run_options options;
};

// HOME (and so ~/.asoundrc) in the test's folder. The leak checker of the
// sanitized build unwinds fully, so that what ALSA's plugins keep is known
// as theirs.
std::vector<std::string> home_env(const fs::path& home) {
    return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "LSAN_OPTIONS=suppressions=" + std::string(ORVIX_SOURCE_DIR) +
                "/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0"};
}

std::string sink_device(const std::string& name, const fs::path& capture, const fs::path& report,
                        int rate, int channels) {
    return "pcm." + name + " {\n    type file\n    slave.pcm \"null\"\n    file \"|exec python3 " +
           paced_sink.string() + " " + capture.string() + " " +
           std::to_string(rate * channels * 4) + " " + report.string() +
           "\"\n    format \"raw\"\n}\n";
}

// The default output plays rate frames a second of channels channels;
// "orvix_card" is a second such card, and "orvix_failing" fails at its first
// write (its file cannot be made).
virtual_card make_card(const fs::path& folder, int rate, int channels) {
    virtual_card card{folder / "home", folder / "played.raw", folder / "sink.txt", {}};
    fs::create_directories(card.home);
    std::string config = sink_device("!default", card.capture, card.report, rate, channels);
    config += sink_device("orvix_card", folder / "second.raw", folder / "second.txt", rate,
                          channels);
    config += "pcm.orvix_failing {\n    type file\n    slave.pcm \"null\"\n    file \"" +
              (folder / "no" / "such" / "folder" / "x.raw").string() +
              "\"\n    format \"raw\"\n}\n";

    write_text(card.home / ".asoundrc", config);
    card.options.env = home_env(card.home);
    return card;
}

std::vector<float> read_raw(const fs::path& path) {
    const std::string bytes = read_text(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// One cosine at 48 kHz into a mono dac~, played for duration: the render is
// its line 6.
std::string one_cosine(int hz, const std::string& duration) {
    return "samplerate 48000\nnew osc orvix~ " + std::to_string(hz) +
           "\nnew out dac~\nconnect osc 0 out 0\ndsp on\nrender " + duration + "\n";
}

// Returns once the runner has opened the device (and so its file).
void wait_for_file(const fs::path& path) {
    while (!fs::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Until the runner has written at least `frames` float32 frames of `channels`
// to what it plays: played time, not wall time, which a loaded machine
// stretches.
void wait_for_frames(const fs::path& path, int64_t frames, int channels) {
    const auto bytes = static_cast<uintmax_t>(frames * channels * 4 + 256);  // with a header
    wait_for_file(path);
    std::error_code ec;
    while (fs::file_size(path, ec) < bytes || ec)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int dry_count(const virtual_card& card) {
    const std::string text = read_text(card.report);
    return text.empty() ? -1 : std::stoi(text);
}

// The runner's closing line: "played S s (N frames) on DEVICE, L ms behind;
// U under-runs".
int64_t reported_underruns(const std::string& err) {
    const size_t at = err.find(" under-run");
    if (at == std::string::npos) return -1;
    const size_t start = err.rfind("; ", at);
    return start == std::string::npos ? -1 : std::stoll(err.substr(start + 2, at - start - 2));
}

// The largest difference over the frames both hold, and how many those are.
struct comparison {
    int64_t frames;
    double largest;
};
comparison compare(const sound& a, const sound& b) {
    comparison c{std::min(a.frames, b.frames), 0.0};
    for (int64_t n = 0; n < c.frames * a.channels; ++n)
        c.largest = std::max(c.largest, std::fabs(a.samples[static_cast<size_t>(n)] -
                                                  b.samples[static_cast<size_t>(n)]));
    return c;
}

// What the card played: the back end's own start-up silence, then exactly
// the frames the runner wrote.
testing::AssertionResult card_played(const virtual_card& card, const sound& written) {
    const std::vector<float> played = read_raw(card.capture);
    const auto channels = static_cast<size_t>(written.channels);
    if (played.size() < written.samples.size())
        return testing::AssertionFailure() << "the card played " << played.size() / channels
                                           << " frames; the file holds " << written.frames;
    const size_t lead = played.size() - written.samples.size();
    for (size_t i = 0; i < lead; ++i)
        if (played[i] != 0.0f)
            return testing::AssertionFailure() << "the card played sample " << i << " = "
                                               << played[i] << " before the file's first";
    for (size_t i = 0; i < written.samples.size(); ++i)
        if (played[lead + i] != static_cast<float>(written.samples[i]))
            return testing::AssertionFailure() << "sample " << i << " differs";
    return testing::AssertionSuccess() << lead / channels << " frames of silence first";
}

// Phase modulation from a sig~ and a wavetable oscillator: every statement
// comes before the audio runs, so nothing races it.
constexpr const char* steady_patch =
    "samplerate 48000\n"
    "buffer wave 1 0 0.5 1 0.5 0 -0.5 -1 -0.5\n"
    "new rate sig~ 3\n"
    "new lfo orvix~\n"
    "new carrier orvix~ 330\n"
    "new table orvix~ 220 @buffer wave\n"
    "new out dac~ 2\n"
    "connect rate 0 lfo 0\n"
    "connect lfo 0 carrier 1\n"
    "connect carrier 0 out 0\n"
    "connect table 0 out 1\n"
    "dsp on\n"
    "render 1s\n";

TEST(Play, PlaysWhatTheLockStepRenderComputes) {
    const fs::path folder = fresh_folder();
    write_text(folder / "steady.patch", steady_patch);
    const virtual_card card = make_card(folder, 48000, 2);

    const run_result lock = run_render({"-o", "lock.wav", "steady.patch"}, folder);
    ASSERT_EQ(lock.status, 0) << lock.err;
    const run_result live =
        run_render({"--play", "-o", "played.wav", "steady.patch"}, folder, card.options);
    ASSERT_EQ(live.status, 0) << live.err;

    const sound rendered = read_sound(folder / "lock.wav");
    const sound played = read_sound(folder / "played.wav");
    ASSERT_TRUE(rendered.ok && played.ok);
    EXPECT_EQ(played.samplerate, 48000);
    ASSERT_EQ(played.channels, 2);
    ASSERT_EQ(rendered.frames, 48000);
    // The device plays on until the session stops it.
    EXPECT_GE(played.frames, rendered.frames);
    const comparison c = compare(played, rendered);
    EXPECT_EQ(c.frames, 48000);
    EXPECT_EQ(c.largest, 0.0);
    std::printf("played against rendered: %lld frames compared, largest difference %g\n",
                static_cast<long long>(c.frames), c.largest);

    EXPECT_TRUE(card_played(card, played));
    // A modest load: neither the card nor the runner saw an under-run.
    EXPECT_EQ(dry_count(card), 0);
    EXPECT_EQ(reported_underruns(live.err), 0) << live.err;
    EXPECT_NE(live.err.find(" on default, "), std::string::npos) << live.err;
}

// Table "up" reads 1/8 to 1, table "down" the same negated: the sign of each
// played sample says which table made it.
std::string switching_patch(const std::vector<std::string>& renders) {
    std::string text =
        "samplerate 48000\n"
        "vectorsize 64\n"
        "buffer up 1 0.125 0.25 0.375 0.5 0.625 0.75 0.875 1\n"
        "buffer down 1 -0.125 -0.25 -0.375 -0.5 -0.625 -0.75 -0.875 -1\n"
        "new osc orvix~ 375 @buffer up\n"
        "new out dac~\n"
        "connect osc 0 out 0\n"
        "dsp on\n";
    const char* tables[] = {"down", "up"};
    for (size_t i = 0; i < renders.size(); ++i) {
        text += "render " + renders[i] + "\n";
        if (i + 1 < renders.size())
            text += std::string("send osc set ") + tables[i % 2] + " 0 8\n";
    }
    return text;
}

TEST(Play, SelectionsWhilePlayingLandOnVectorBoundaries) {
    const fs::path folder = fresh_folder();
    const virtual_card card = make_card(folder, 48000, 1);
    write_text(folder / "live.patch",
               switching_patch({"150ms", "100ms", "100ms", "100ms", "150ms"}));
    const run_result live =
        run_render({"--play", "-q", "-o", "played.wav", "live.patch"}, folder, card.options);
    ASSERT_EQ(live.status, 0) << live.err;
    const sound played = read_sound(folder / "played.wav");
    ASSERT_TRUE(played.ok);

    // Where the sign turns, a selection took effect: at the start of a vector,
    // and no earlier than the render before it asked. Two selections the
    // audio thread had no vector between (a main thread held up for a tenth
    // of a second) make no turn: the later request wins, as it must. The
    // last one asked for "up".
    std::vector<int64_t> switches;
    for (int64_t n = 1; n < played.frames; ++n)
        if ((played.at(n, 0) < 0.0) != (played.at(n - 1, 0) < 0.0)) switches.push_back(n);
    std::string where;
    for (int64_t s : switches) where += " " + std::to_string(s);
    ASSERT_GE(switches.size(), 2u) << where;
    EXPECT_EQ(switches.size() % 2, 0u) << where;
    EXPECT_GT(played.at(played.frames - 1, 0), 0.0);
    EXPECT_GE(switches[0], 7200) << "not before the first render's end";
    for (int64_t s : switches) EXPECT_EQ(s % 64, 0) << "a selection at frame " << s;
    std::printf("selections landed at frames%s\n", where.c_str());

    // The lock-step render with the selections at those frames is the same
    // sound: no frame lost, none repeated, the phase carried over each time.
    std::vector<std::string> renders;
    int64_t previous = 0;
    for (int64_t s : switches) {
        renders.push_back(std::to_string(s - previous));
        previous = s;
    }
    renders.push_back(std::to_string(played.frames - previous));
    write_text(folder / "lock.patch", switching_patch(renders));
    const run_result lock = run_render({"-o", "lock.wav", "lock.patch"}, folder);
    ASSERT_EQ(lock.status, 0) << lock.err;
    const sound rendered = read_sound(folder / "lock.wav");
    ASSERT_TRUE(rendered.ok);
    EXPECT_EQ(rendered.frames, played.frames);
    const comparison c = compare(played, rendered);
    EXPECT_EQ(c.frames, played.frames);
    EXPECT_EQ(c.largest, 0.0);
    std::printf("against the lock-step render with the selections there: %lld frames "
                "compared, largest difference %g\n",
                static_cast<long long>(c.frames), c.largest);
    EXPECT_TRUE(card_played(card, played));
}

// While the patch plays: "osc" asks for its window again after the buffer
// changed, then the chain is built again at once (a refresh the device has
// had no vector to take), or the buffer shrank from 8 frames to 4 and "osc"
// selects all of it again. Both it and "peer", which shares the table, end
// on the new points, the shrunk window at the frequency it had: what was
// played last holds only the values the new table gives.
TEST(Play, RefreshesAndNewLengthsAreHeardWhilePlaying) {
    struct live_case {
        const char* reason;
        const char* patch;
        std::vector<double> heard;  // every value the last 0.1 s may hold
    };
    const live_case cases[] = {
        {"a refresh just before a rebuild",
         "samplerate 48000\nbuffer w 1 0 1 2 3\nnew osc orvix~ 12000\nnew peer orvix~ 12000\n"
         "new out dac~ 2\nconnect osc 0 out 0\nconnect peer 0 out 1\nsend peer set w 0 4\n"
         "dsp on\nsend osc set w 0 4\nrender 100ms\nbuffer w 1 10 11 12 13\n"
         "send osc set w 0 4\nvectorsize 64\ndsp on\nrender 200ms\n",
         {10, 11, 12, 13}},
        {"a window to the end of a buffer that shrank",
         "samplerate 48000\nbuffer w 1 0 1 2 3 4 5 6 7\nnew osc orvix~ 6000 @buffer w\n"
         "new peer orvix~ 6000 0.5 @buffer w\nnew out dac~ 2\nconnect osc 0 out 0\n"
         "connect peer 0 out 1\ndsp on\nrender 100ms\nbuffer w 1 10 11 12 13\n"
         "send osc setall w\nrender 200ms\n",
         {10, 10.5, 11, 11.5, 12, 12.5, 13}},
    };
    for (const live_case& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path folder = fresh_folder();
        const virtual_card card = make_card(folder, 48000, 2);
        write_text(folder / "live.patch", c.patch);
        const run_result live =
            run_render({"--play", "-q", "-o", "played.wav", "live.patch"}, folder, card.options);
        ASSERT_EQ(live.status, 0) << live.err;
        const sound played = read_sound(folder / "played.wav");
        ASSERT_TRUE(played.ok);
        ASSERT_GE(played.frames, 14400);
        for (int channel : {0, 1}) {
            for (int64_t n = played.frames - 4800; n < played.frames; ++n) {
                const double v = played.at(n, channel);
                bool known = false;
                for (double h : c.heard) known = known || std::fabs(v - h) < 1e-5;
                ASSERT_TRUE(known) << "channel " << channel << ", frame " << n << ": " << v;
            }
        }
        EXPECT_TRUE(card_played(card, played));
    }
}

TEST(Play, TypedStatementsRunAsTheyComeAndErrorsDoNotEndTheSession) {
    const fs::path folder = fresh_folder();
    const virtual_card card = make_card(folder, 44100, 1);
    run_options options = card.options;
    options.input =
        "new osc orvix~ 440\n"
        "new out dac~\n"
        "connect osc 0 out 0\n"
        "dsp on\n"
        "render 100ms\n"
        "sned osc 330\n"
        "send osc 330\n"
        "render 100ms\n"
        "get osc frequency\n"
        "send osc set nowhere 0 1024 \"unclosed\n"
        "render 50ms";  // the last line needs no newline
    const run_result r = run_render({"--play", "-o", "typed.wav", "-"}, folder, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("stdin:6: unknown statement \"sned\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stdin:10: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "osc frequency 330\n");
    EXPECT_EQ(reported_underruns(r.err), 0) << r.err;

    const sound played = read_sound(folder / "typed.wav");
    ASSERT_TRUE(played.ok);
    EXPECT_EQ(played.samplerate, 44100);
    // At least the three renders: 4410 + 4410 + 2205 frames, in whole vectors.
    EXPECT_GE(played.frames, 4416 + 4416 + 2240);
    // It opened at "dsp on": the first frame is the cosine's first.
    ASSERT_GT(played.frames, 0);
    EXPECT_NEAR(played.at(0, 0), 1.0, 1e-6);
    EXPECT_TRUE(card_played(card, played));
}

TEST(Play, TypedStatementsAreHeardWhileThePatchPlays) {
    const fs::path folder = fresh_folder();
    const virtual_card card = make_card(folder, 44100, 1);
    run_options options = card.options;
    // Nobody types "render": the patch plays on between the lines.
    options.typed = {"new osc orvix~ 441\nnew out dac~\nconnect osc 0 out 0\ndsp on\n",
                     "send osc 882\n", "get osc frequency\n"};
    // Each later line once another 0.4 s has played.
    options.before_typing = [&](size_t i, pid_t) {
        if (i == 0) return;
        wait_for_frames(folder / "typed.wav", static_cast<int64_t>(i) * 44100 * 4 / 10, 1);
    };
    const run_result r = run_render({"--play", "-q", "-o", "typed.wav", "-"}, folder, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "osc frequency 882\n");
    const sound played = read_sound(folder / "typed.wav");
    ASSERT_TRUE(played.ok);
    EXPECT_GE(played.frames, 44100 * 6 / 10) << "two spans of 0.4 s played on";

    // The cosine at 441 Hz until the change, which starts a vector: its first
    // sample is still the old phase's, the next one moves at 882 Hz.
    int64_t first_new = -1;
    for (int64_t n = 0; n < played.frames && first_new < 0; ++n)
        if (std::fabs(played.at(n, 0) - std::cos(2.0 * std::numbers::pi * 441.0 * n / 44100.0)) >
            1e-4)
            first_new = n;
    ASSERT_GT(first_new, 0);
    EXPECT_EQ((first_new - 1) % 64, 0) << first_new;
    EXPECT_GT(first_new, 44100 / 5) << "heard after the pause, not before";
    EXPECT_LT(first_new, played.frames);
    const int64_t k = first_new - 1;
    EXPECT_TRUE(channel_near(
        played, 0, k, std::min<int64_t>(played.frames - k, 4410),
        [&](int64_t n) {
            return std::cos(2.0 * std::numbers::pi * (441.0 * k + 882.0 * (n - k)) / 44100.0);
        },
        cosine_tolerance + 6e-8));  // the table's error, and float32's
    EXPECT_TRUE(card_played(card, played));
}

TEST(Play, AnInterruptEndsTheSessionAndKeepsWhatPlayed) {
    struct interrupt_case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> typed;
        int status;
        const char* message;
    };
    const interrupt_case cases[] = {
        {"a long render", {"--play", "-o", "heard.wav", "long.patch"}, {""}, 1,
         "long.patch:6: interrupted"},
        {"a typed session",
         {"--play", "-o", "heard.wav", "-"},
         {"new osc orvix~ 440\nnew out dac~\nconnect osc 0 out 0\ndsp on\n", ""},
         0,
         "orvix-render: played "},
    };
    for (const interrupt_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fresh_folder();
        const virtual_card card = make_card(folder, 48000, 1);
        write_text(folder / "long.patch", one_cosine(440, "20s"));
        run_options options = card.options;
        options.typed = c.typed;
        // Ctrl-C once a third of a second has played.
        options.before_typing = [&](size_t i, pid_t child) {
            if (i + 1 < c.typed.size()) return;
            wait_for_frames(folder / "heard.wav", 48000 / 3, 1);
            kill(child, SIGINT);
        };
        const run_result r = run_render(c.args, folder, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const sound heard = read_sound(folder / "heard.wav");
        ASSERT_TRUE(heard.ok);
        EXPECT_GE(heard.frames, 48000 / 4);
        EXPECT_LT(heard.frames, 48000 * 10);
        EXPECT_TRUE(card_played(card, heard));
    }
}

// A full disk (a file size limit here) under -o: the session ends as the end
// of its statements does, says why in plain words once, and the file keeps a
// valid header over every frame it holds, which are what was played.
TEST(Play, AFullDiskEndsTheFileCleanly) {
    constexpr int64_t limit = 65536;
    struct disk_case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> typed;
        const char* where;  // what starts the message
    };
    const disk_case cases[] = {
        {"a render", {"--play", "-o", "heard.wav", "c.patch"}, {}, "c.patch:6: "},
        {"a typed session",
         {"--play", "-o", "heard.wav", "-"},
         {"samplerate 48000\nnew osc orvix~ 440\nnew out dac~\nconnect osc 0 out 0\ndsp on\n",
          ""},
         "orvix-render: "},
    };
    for (const disk_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fresh_folder();
        virtual_card card = make_card(folder, 48000, 1);
        // The card keeps nothing: the limit holds for the sink's files too.
        write_text(card.home / ".asoundrc",
                   sink_device("!default", "/dev/null", card.report, 48000, 1));
        write_text(folder / "c.patch", one_cosine(440, "2s"));
        run_options options = card.options;
        options.file_size_limit = limit;
        options.typed = c.typed;
        options.before_typing = [&](size_t i, pid_t) {
            if (i + 1 < c.typed.size()) return;
            std::error_code ec;
            while (fs::file_size(folder / "heard.wav", ec) < static_cast<uintmax_t>(limit) || ec)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        const run_result r = run_render(c.args, folder, options);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string message = std::string(c.where) + "cannot write " +
                                    fs::canonical(folder).string() +
                                    "/heard.wav: the file system refused more data (file too "
                                    "large)\n";
        const size_t at = r.err.find(message);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << "said once: " << r.err;
        EXPECT_NE(r.err.find("orvix-render: played "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("fell behind"), std::string::npos) << r.err;
        const wav_data data = read_wav_data(folder / "heard.wav");
        ASSERT_TRUE(data.found);
        EXPECT_EQ(data.declared, data.present);
        EXPECT_EQ(data.present % 4, 0);
        const sound heard = read_sound(folder / "heard.wav");
        ASSERT_TRUE(heard.ok);
        EXPECT_EQ(heard.frames, data.present / 4);
        EXPECT_GT(heard.frames, 48000 / 4);
        EXPECT_TRUE(channel_near(heard, 0, 0, heard.frames,
                                 [](int64_t n) {
                                     return std::cos(2.0 * std::numbers::pi * 440.0 *
                                                     static_cast<double>(n) / 48000.0);
                                 },
                                 cosine_tolerance + 6e-8));
    }
}

TEST(Play, DevicesAndTheirErrors) {
    struct device_case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;  // on standard error, or standard output for a listing
    };
    const device_case cases[] = {
        {"a named card", {"--play", "--device", "orvix_card", "t.patch"}, 0,
         " on orvix_card, "},
        {"an unknown name", {"--play", "--device", "nowhere", "t.patch"}, 1,
         "orvix-render: no output device is named nowhere (see --list-devices)"},
        {"a card that fails while playing", {"--play", "--device", "orvix_failing", "t.patch"}, 1,
         "t.patch:6: the output device orvix_failing stopped"},
        {"a device without --play", {"--device", "orvix_card", "t.patch"}, 2,
         "--device goes with --play"},
        {"standard input without --play", {"-"}, 2, "PATCH - goes with --play"},
        {"a picture of nothing written", {"--play", "--plot", "t.patch"}, 2,
         "--plot with --play needs -o"},
        {"the listing", {"--list-devices"}, 0, "orvix_card"},
    };
    for (const device_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fresh_folder();
        const virtual_card card = make_card(folder, 48000, 1);
        write_text(folder / "t.patch", one_cosine(100, "20ms"));
        const run_result r = run_render(c.args, folder, card.options);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string& text = c.args[0] == "--list-devices" ? r.out : r.err;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Without -o a session writes no sound file.
        EXPECT_FALSE(fs::exists(folder / "t.wav"));
    }
}

// Reads from a terminal's master side until its text holds `wanted` count
// times, or it ends, or nothing comes for ten seconds; all that was read.
std::string read_terminal_until(int master, std::string* text, const std::string& wanted,
                                int count) {
    const auto occurrences = [&] {
        int n = 0;
        for (size_t at = text->find(wanted); at != std::string::npos;
             at = text->find(wanted, at + 1))
            ++n;
        return n;
    };
    while (occurrences() < count) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 10000) <= 0) break;
        char buffer[1024];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        text->append(buffer, static_cast<size_t>(got));
    }
    return *text;
}

// Typed at a terminal: a prompt that names the patch and the next line, and
// the session's history under the up arrow.
TEST(Play, TypedAtATerminalPromptsAndKeepsHistory) {
    const fs::path folder = fresh_folder();
    const virtual_card card = make_card(folder, 48000, 1);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::string> env = card.options.env;
        for (std::string& e : env) putenv(e.data());
        if (chdir(folder.c_str()) != 0) _exit(127);
        execl(ORVIX_RENDER_FILE, ORVIX_RENDER_FILE, "-q", "--play", "-", nullptr);
        _exit(127);
    }
    std::string text;
    EXPECT_NE(read_terminal_until(master, &text, "stdin:1> ", 1).find("stdin:1> "),
              std::string::npos)
        << text;
    const std::string typed = "new osc orvix~ 220\rget osc frequency\r";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const std::string printed = "osc frequency 220";
    read_terminal_until(master, &text, printed, 1);
    EXPECT_NE(text.find("stdin:2> get osc frequency"), std::string::npos) << text;
    // The up arrow brings "get osc frequency" back; Ctrl-D ends the session.
    const std::string again = "\x1b[A\r";
    ASSERT_EQ(write(master, again.data(), again.size()), static_cast<ssize_t>(again.size()));
    read_terminal_until(master, &text, printed, 2);
    EXPECT_NE(text.find("stdin:3> "), std::string::npos) << text;
    ASSERT_EQ(write(master, "\x04", 1), 1);
    read_terminal_until(master, &text, printed, 3);  // to the end of its output
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    size_t count = 0;
    for (size_t at = text.find(printed); at != std::string::npos; at = text.find(printed, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << text;
}

// What was played and written is checked as a render's output is: a silent
// session says why, and --strict fails it.
TEST(Play, WrittenSessionGetsTheRendersWarnings) {
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "--strict" : "plain");
        const fs::path folder = fresh_folder();
        const virtual_card card = make_card(folder, 48000, 1);
        write_text(folder / "t.patch", "samplerate 48000\nnew out dac~\nrender 20ms\n");
        std::vector<std::string> args{"-q", "--play", "-o", "heard.wav", "t.patch"};
        if (strict) args.insert(args.begin(), "--strict");
        const run_result r = run_render(args, folder, card.options);
        EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
        EXPECT_NE(r.err.find("orvix-render: warning: heard.wav is silent (every sample is 0): no "
                             "\"dsp on\" turned audio on\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(read_sound(folder / "heard.wav").ok);
    }
}

// With no device at all, the listing says so and how to add one. A machine
// with a sound card always has one.
TEST(Play, ListingWithoutDevicesSaysHowToAddOne) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/snd", ec))
        if (entry.path().filename().string().rfind("pcmC", 0) == 0)
            GTEST_SKIP() << "this machine has a sound card";
    const fs::path folder = fresh_folder();
    fs::create_directories(folder / "home");
    run_options options;
    options.env = home_env(folder / "home");
    const run_result r = run_render({"--list-devices"}, folder, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("orvix-render: there is no audio output device. ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("~/.asoundrc"), std::string::npos) << r.err;
}

TEST(Play, NoDefaultDeviceIsAClearError) {
    const fs::path folder = fresh_folder();
    fs::create_directories(folder / "home");
    write_text(folder / "home" / ".asoundrc", "pcm.!default {\n    type hw\n    card 42\n}\n");
    write_text(folder / "t.patch", "new out dac~\ndsp on\nrender 10ms\n");
    run_options options;
    options.env = home_env(folder / "home");
    const run_result r = run_render({"--play", "t.patch"}, folder, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("orvix-render: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.find("no default output device") != std::string::npos ||
                r.err.find("cannot open the output device") != std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace runner_test

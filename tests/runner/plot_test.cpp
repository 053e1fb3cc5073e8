// Pictures: orvix-plot and orvix-render --plot write PNGs of the documented
// size, the spectrum shows a tone where its axis says, the zoom finds the
// period, and files that are no sound are refused.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

#include "runner/plot.h"
#include "runner/plot_analysis.h"
#include "tests/runner/harness.h"

namespace runner_test {
namespace {

struct png {
    cairo_status_t status = CAIRO_STATUS_NULL_POINTER;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row after row

    double red(int x, int y) const { return ((pixels[at(x, y)] >> 16) & 0xff) / 255.0; }
    double blue(int x, int y) const { return (pixels[at(x, y)] & 0xff) / 255.0; }
    size_t at(int x, int y) const { return static_cast<size_t>(y) * width + x; }
};

png read_png(const fs::path& path) {
    png p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    p.status = cairo_surface_status(s);
    if (p.status == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < p.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
            for (int x = 0; x < p.width; ++x) p.pixels.push_back(row[x] & 0xffffff);
        }
    }
    cairo_surface_destroy(s);
    return p;
}

bool png_signature(const fs::path& path) {
    const std::string bytes = read_text(path);
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

int documented_height(int channels) { return 40 + 664 * channels; }

std::vector<double> cosine(double hz, double amplitude, int rate, int frames) {
    std::vector<double> x(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
        x[static_cast<size_t>(n)] = amplitude * std::cos(2.0 * std::numbers::pi * hz * n / rate);
    return x;
}

// The topmost pixel of the curve's colour (blue, which no label or marker
// uses) inside the rectangle: its column and row.
std::pair<double, double> curve_top(const png& p, const plot_rect& r) {
    for (int y = static_cast<int>(r.y) + 1; y < static_cast<int>(r.y + r.height) - 1; ++y) {
        int first = -1, last = -1;
        for (int x = static_cast<int>(r.x) + 1; x < static_cast<int>(r.x + r.width) - 1; ++x) {
            if (p.blue(x, y) - p.red(x, y) > 0.3) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) return {(first + last) / 2.0, y};
    }
    return {-1.0, -1.0};
}

TEST(Plot, ToneDrawnWhereTheAxisPutsIt) {
    const fs::path folder = fresh_folder();
    // A 1 kHz cosine at half scale, -6.02 dB, on both channels of a file at 48 kHz.
    const std::vector<double> tone = cosine(1000.0, 0.5, 48000, 48000);
    std::vector<double> frames;
    for (double v : tone) frames.insert(frames.end(), {v, v});
    ASSERT_TRUE(write_sound(folder / "tone.wav", 48000, 2, frames));

    plot_report report{};
    std::string error;
    ASSERT_TRUE(plot_sound_file((folder / "tone.wav").string(), (folder / "tone.png").string(),
                                &report, &error))
        << error;
    const png picture = read_png(folder / "tone.png");
    ASSERT_EQ(picture.status, CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(picture.width, 1600);
    EXPECT_EQ(picture.height, documented_height(2));
    ASSERT_EQ(report.channels.size(), 2u);

    for (const plot_channel& ch : report.channels) {
        ASSERT_FALSE(ch.peaks.empty());
        EXPECT_EQ(ch.peaks[0].label, "1000 Hz");
        EXPECT_NEAR(ch.peaks[0].frequency, 1000.0, 0.05);
        EXPECT_NEAR(ch.peaks[0].level_db, 20.0 * std::log10(0.5), 0.05);
        EXPECT_EQ(ch.peaks.size(), 1u) << "a pure tone has one peak";
        // The zoom shows three periods of 48 frames.
        EXPECT_NEAR(ch.period_frames, 48.0, 0.01);

        // The axis runs from 10 Hz to the Nyquist frequency, logarithmically.
        EXPECT_EQ(ch.low_hz, 10.0);
        EXPECT_EQ(ch.high_hz, 24000.0);
        const plot_rect& r = ch.spectrum;
        const double column = r.x + r.width * std::log(1000.0 / 10.0) / std::log(24000.0 / 10.0);
        const double row = r.y + r.height * (ch.top_db - 20.0 * std::log10(0.5)) /
                                     (ch.top_db - ch.bottom_db);
        const auto [x, y] = curve_top(picture, r);
        EXPECT_NEAR(x, column, 1.5);
        EXPECT_NEAR(y, row, 2.0);
    }
}

TEST(Plot, PeaksOfSeveralTonesStrongestFirst) {
    const fs::path folder = fresh_folder();
    // 220 Hz, and 660 Hz 12 dB and 4400 Hz 20 dB below it.
    const int rate = 44100;
    std::vector<double> x = cosine(220.0, 1.0 / 1.35, rate, rate);
    const std::vector<double> b = cosine(660.0, 0.25 / 1.35, rate, rate);
    const std::vector<double> c = cosine(4400.0, 0.1 / 1.35, rate, rate);
    for (size_t n = 0; n < x.size(); ++n) x[n] += b[n] + c[n];
    ASSERT_TRUE(write_sound(folder / "chord.wav", rate, 1, x));
    plot_report report{};
    std::string error;
    ASSERT_TRUE(plot_sound_file((folder / "chord.wav").string(), (folder / "chord.png").string(),
                                &report, &error))
        << error;
    ASSERT_EQ(report.channels.size(), 1u);
    const std::vector<plot_peak>& peaks = report.channels[0].peaks;
    ASSERT_EQ(peaks.size(), 3u);
    const double hz[] = {220.0, 660.0, 4400.0};
    const double amplitude[] = {1.0, 0.25, 0.1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(peaks[i].frequency, hz[i], 0.05);
        EXPECT_NEAR(peaks[i].level_db, 20.0 * std::log10(amplitude[i] / 1.35), 0.05);
    }
    EXPECT_EQ(peaks[2].label, "4400 Hz");
    // The 220 Hz fundamental is the period of the sum.
    EXPECT_NEAR(report.channels[0].period_frames, rate / 220.0, 0.05);
}

TEST(Plot, PeriodFromTheSignal) {
    const int rate = 48000;
    struct period_case {
        const char* what;
        std::vector<double> x;
        double period;  // 0: none
    };
    std::vector<double> octave = cosine(220.0, 0.3, rate, 8000);
    const std::vector<double> second = cosine(440.0, 1.0, rate, 8000);
    for (size_t n = 0; n < octave.size(); ++n) octave[n] += second[n];
    std::vector<double> noise(8000);
    uint32_t state = 12345;
    for (double& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<double>(state) / 4294967296.0 - 0.5;
    }
    std::vector<double> late(4000, 0.0);
    const std::vector<double> tail = cosine(750.0, 0.8, rate, 4000);
    late.insert(late.end(), tail.begin(), tail.end());
    const period_case cases[] = {
        {"a cosine", cosine(1000.0, 1.0, rate, 4800), 48.0},
        {"a fundamental weaker than its octave", octave, rate / 220.0},
        {"a tone after silence", late, 64.0},
        {"noise has none", noise, 0.0},
        {"silence has none", std::vector<double>(4800, 0.0), 0.0},
        {"one period is not enough", cosine(10.0, 1.0, rate, 4800), 0.0},
        {"a constant has none", std::vector<double>(4800, 0.5), 0.0},
        {"one sample", std::vector<double>{0.5}, 0.0},
    };
    for (const period_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Within a thousandth of the period: plenty for a zoom.
        EXPECT_NEAR(plot_find_period(c.x, plot_sound_start(c.x)), c.period, c.period * 1e-3);
    }
    EXPECT_EQ(plot_sound_start(late), 4000);
}

TEST(Plot, OddFilesStillGiveAPicture) {
    struct odd_case {
        const char* what;
        int rate;
        int channels;
        std::vector<double> samples;
    };
    const odd_case cases[] = {
        {"silence", 48000, 1, std::vector<double>(48000, 0.0)},
        {"one sample", 44100, 1, {0.5}},
        {"one frame of three channels", 44100, 3, {0.5, -0.5, 0.0}},
        {"no frames", 48000, 2, {}},
        {"louder than full scale", 8000, 1, cosine(100.0, 3.0, 8000, 800)},
        {"a low rate", 50, 1, cosine(5.0, 1.0, 50, 100)},
        {"not finite", 48000, 1, {0.5, INFINITY, -0.5, NAN}},
    };
    for (const odd_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fresh_folder();
        ASSERT_TRUE(write_sound(folder / "odd.wav", c.rate, c.channels, c.samples));
        const run_result r = run_program(ORVIX_PLOT_FILE, {"odd.wav"}, folder);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(png_signature(folder / "odd.png"));
        const png picture = read_png(folder / "odd.png");
        ASSERT_EQ(picture.status, CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(picture.width, 1600);
        EXPECT_EQ(picture.height, documented_height(c.channels));
    }
}

TEST(Plot, SilenceHasNoPeaks) {
    const fs::path folder = fresh_folder();
    ASSERT_TRUE(write_sound(folder / "quiet.wav", 48000, 1, std::vector<double>(4800, 0.0)));
    plot_report report{};
    std::string error;
    ASSERT_TRUE(plot_sound_file((folder / "quiet.wav").string(), (folder / "quiet.png").string(),
                                &report, &error));
    ASSERT_EQ(report.channels.size(), 1u);
    EXPECT_TRUE(report.channels[0].peaks.empty());
    EXPECT_EQ(report.channels[0].period_frames, 0.0);
}

TEST(Plot, RefusesWhatIsNoSoundFile) {
    struct bad_case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const bad_case cases[] = {
        {"text", {"notes.txt"}, 1, "notes.txt is not a sound file"},
        {"a missing file", {"missing.wav"}, 1, "missing.wav is not a sound file"},
        {"a folder", {"."}, 1, ". is a folder"},
        {"no file named", {}, 2, "give one SOUNDFILE"},
        {"two files", {"a.wav", "b.wav"}, 2, "give one SOUNDFILE"},
        {"an unknown option", {"--size", "notes.txt"}, 2, "unknown option --size"},
        {"a picture over the sound", {"-o", "tone.wav", "tone.wav"}, 2, "would overwrite"},
        {"a picture in no folder", {"-o", "no/such/folder/p.png", "tone.wav"}, 1,
         "cannot write no/such/folder/p.png"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fresh_folder();
        write_text(folder / "notes.txt", "samplerate 48000\nthis is not sound\n");
        ASSERT_TRUE(write_sound(folder / "tone.wav", 48000, 1, cosine(1000.0, 0.5, 48000, 480)));
        const run_result r = run_program(ORVIX_PLOT_FILE, c.args, folder);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("orvix-plot: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(folder / "notes.png"));
        EXPECT_TRUE(read_sound(folder / "tone.wav").ok);
    }
}

TEST(Plot, RenderDrawsItsOutput) {
    struct plot_case {
        std::vector<std::string> args;
        const char* picture;
    };
    const plot_case cases[] = {
        {{"--plot", "tone.patch"}, "tone.png"},
        {{"-o", "out.flac", "--plot", "tone.patch"}, "out.png"},
        {{"--plot", "pic.png", "tone.patch"}, "pic.png"},
        {{"tone.patch", "--plot=pic.png"}, "pic.png"},
    };
    for (const plot_case& c : cases) {
        SCOPED_TRACE(c.picture);
        const fs::path folder = fresh_folder();
        write_text(folder / "tone.patch",
                   "samplerate 48000\nnew osc orvix~ 1000\nnew out dac~ 2\n"
                   "connect osc 0 out 0\ndsp on\nrender 100ms\n");
        const run_result r = run_render(c.args, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const png picture = read_png(folder / c.picture);
        ASSERT_EQ(picture.status, CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(picture.width, 1600);
        EXPECT_EQ(picture.height, documented_height(2));
    }
}

// A picture of another type is refused by name, before anything is rendered.
TEST(Plot, APictureNotEndingInPngIsAUsageError) {
    struct picture_case {
        std::vector<std::string> args;
        const char* picture;
    };
    const picture_case cases[] = {
        {{"--plot", "out.jpg", "tone.patch"}, "out.jpg"},
        {{"--plot=out.jpg", "tone.patch"}, "out.jpg"},
        {{"tone.patch", "--plot", "out.JPEG"}, "out.JPEG"},
    };
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const fs::path folder = fresh_folder();
        write_text(folder / "tone.patch", "new osc orvix~ 1000\nrender 64\n");
        const run_result r = run_render(c.args, folder);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("orvix-render: the picture ") + c.picture +
                             " must end in .png: the pictures are PNG\n"
                             "Try 'orvix-render --help'.\n");
        EXPECT_FALSE(fs::exists(folder / "tone.wav"));
    }
}

}  // namespace
}  // namespace runner_test

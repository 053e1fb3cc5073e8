// Pictures: orvix-plot and orvix-render --plot write PNGs of the documented
// size, the spectrum shows a tone where its axis says, the spectrogram a
// sweep where and when it is, the zoom finds the period, close peaks share a
// label, a steady tone's envelope is steady, and files that are no sound are
// refused.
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

// One channel at rate written as folder/NAME.wav and drawn into NAME.png;
// what was drawn.
plot_report draw_channel(const fs::path& folder, const std::string& name, int rate,
                         const std::vector<double>& x) {
    plot_report report{};
    std::string error;
    EXPECT_TRUE(write_sound(folder / (name + ".wav"), rate, 1, x));
    EXPECT_TRUE(plot_sound_file((folder / (name + ".wav")).string(),
                                (folder / (name + ".png")).string(), &report, &error))
        << error;
    if (report.channels.empty()) report.channels.resize(1);
    return report;
}

// An exponential sweep, 20 Hz to 20 kHz in 8 s at 44.1 kHz: at time t it is
// at 20 * 1000^(t / 8) Hz. Its ridge in the spectrogram is where that puts
// it, within a column and a row, read along columns (which band is loudest
// at each time) and along rows (when each band is loudest).
TEST(Plot, SweepRidgeInTheSpectrogramAtItsTimesAndFrequencies) {
    const int rate = 44100;
    const double seconds = 8.0, ratio = 1000.0;
    const int frames = static_cast<int>(seconds * rate);
    std::vector<double> x(static_cast<size_t>(frames));
    // The phase is the integral of the frequency: 20 T / ln(1000) (1000^(t/T) - 1) turns.
    for (int n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double turns =
            20.0 * seconds / std::log(ratio) * (std::pow(ratio, t / seconds) - 1.0);
        x[static_cast<size_t>(n)] = 0.5 * std::sin(2.0 * std::numbers::pi * turns);
    }
    const fs::path folder = fresh_folder();
    const plot_report report = draw_channel(folder, "sweep", rate, x);
    const plot_channel& ch = report.channels[0];
    const plot_spectrogram_data& g = ch.levels;
    ASSERT_EQ(g.columns, static_cast<int32_t>(ch.spectrogram.width));
    ASSERT_EQ(g.rows, static_cast<int32_t>(ch.spectrogram.height));
    const double octaves = std::log(g.high_hz / g.low_hz);
    const auto row_of = [&](double hz) {
        return static_cast<int>(std::floor(g.rows * std::log(hz / g.low_hz) / octaves));
    };
    const auto column_of = [&](double t) {
        return static_cast<int>(std::floor(t / (frames / static_cast<double>(rate)) * g.columns));
    };
    const auto sweep_hz = [&](double t) { return 20.0 * std::pow(ratio, t / seconds); };
    const auto sweep_time = [&](double hz) {
        return seconds * std::log(hz / 20.0) / std::log(ratio);
    };

    // Each column's loudest band, away from the ends, where the window runs
    // past the sound.
    for (int c = g.columns / 20; c < g.columns * 19 / 20; c += 7) {
        const double t = (c + 0.5) / g.columns * frames / rate;
        int loudest = 0;
        for (int r = 1; r < g.rows; ++r)
            if (g.at(c, r) > g.at(c, loudest)) loudest = r;
        EXPECT_NEAR(loudest, row_of(sweep_hz(t)), 1) << "column " << c << ", " << t << " s";
    }
    // When each band is loudest: the sweep takes some ten columns to cross a
    // band, and the band stays at its loudest meanwhile, so its time is the
    // middle of the columns within 3 dB of its loudest. That middle is when
    // the sweep crosses the band's middle (the sweep is straight in log
    // frequency).
    for (double hz : {100.0, 400.0, 1000.0, 2500.0, 6300.0, 16000.0}) {
        const int r = row_of(hz);
        const double centre_hz = g.low_hz * std::exp((r + 0.5) / g.rows * octaves);
        double loudest = plot_floor_db;
        for (int c = 0; c < g.columns; ++c) loudest = std::max(loudest, g.at(c, r));
        int first = -1, last = -1;
        for (int c = 0; c < g.columns; ++c) {
            if (g.at(c, r) < loudest - 3.0) continue;
            if (first < 0) first = c;
            last = c;
        }
        // The column whose middle is at that time.
        const double column = sweep_time(centre_hz) * rate / frames * g.columns - 0.5;
        EXPECT_NEAR((first + last) / 2.0, column, 1.0)
            << hz << " Hz: columns " << first << " to " << last;
    }
    // The picture shows it: the ridge is the lightest pixel of its column.
    const png picture = read_png(folder / "sweep.png");
    ASSERT_EQ(picture.status, CAIRO_STATUS_SUCCESS);
    const auto lightness = [&](int px, int py) {
        const uint32_t v = picture.pixels[picture.at(px, py)];
        return ((v >> 16) & 0xff) + ((v >> 8) & 0xff) + (v & 0xff);
    };
    for (double t : {1.0, 3.0, 5.0, 7.0}) {
        const int px = static_cast<int>(ch.spectrogram.x) + column_of(t);
        const int ridge = static_cast<int>(ch.spectrogram.y) + g.rows - 1 - row_of(sweep_hz(t));
        int lightest = static_cast<int>(ch.spectrogram.y);
        for (int py = lightest; py < static_cast<int>(ch.spectrogram.y) + g.rows; ++py)
            if (lightness(px, py) > lightness(px, lightest)) lightest = py;
        EXPECT_NEAR(lightest, ridge, 1) << t << " s";
    }
}

// A steady tone's envelope is a steady band: the top of the curve is on one
// row in every column, whatever part of a period each column starts at.
TEST(Plot, SteadyToneEnvelopeHasNoComb) {
    const fs::path folder = fresh_folder();
    // 440 Hz at 48 kHz over 2 s: 109 frames a period, about 70 frames a column.
    const plot_report report =
        draw_channel(folder, "tone", 48000, cosine(440.0, 0.8, 48000, 96000));
    const png picture = read_png(folder / "tone.png");
    ASSERT_EQ(picture.status, CAIRO_STATUS_SUCCESS);
    const plot_rect& r = report.channels[0].envelope;
    // 0.8 of full scale sits 0.1 of the height below the top.
    const double crest = r.y + r.height * 0.1;
    for (int px = static_cast<int>(r.x) + 2; px < static_cast<int>(r.x + r.width) - 2; ++px) {
        int top = -1;
        for (int py = static_cast<int>(r.y) + 1; py < static_cast<int>(r.y + r.height); ++py) {
            if (picture.blue(px, py) - picture.red(px, py) > 0.3) {
                top = py;
                break;
            }
        }
        ASSERT_NEAR(top, crest, 1.5) << "column " << px;
    }
}

// Tones closer than a label's width share one label, the strongest's: 525,
// 530 and 535 Hz once drew their labels over each other.
TEST(Plot, ClosePeaksShareOneLabel) {
    const int rate = 48000;
    std::vector<double> x(static_cast<size_t>(rate), 0.0);
    const struct {
        double hz, amplitude;
    } tones[] = {{525.0, 0.1}, {530.0, 0.2}, {535.0, 0.1}, {2000.0, 0.15}};
    for (const auto& tone : tones) {
        const std::vector<double> t = cosine(tone.hz, tone.amplitude, rate, rate);
        for (size_t n = 0; n < x.size(); ++n) x[n] += t[n];
    }
    const plot_report report = draw_channel(fresh_folder(), "close", rate, x);
    const std::vector<plot_peak>& peaks = report.channels[0].peaks;
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(peaks[0].label, "530 Hz");
    EXPECT_EQ(peaks[1].label, "2000 Hz");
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

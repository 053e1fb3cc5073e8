// Drawing the picture with Cairo: a header line, then a row per channel with
// the envelope on top, the spectrogram under it, and the zoom and the
// spectrum under that.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "runner/plot.h"
#include "runner/plot_analysis.h"

namespace {

// Each deleter gives back one Cairo reference when its unique_ptr goes out of scope, so the early
// returns in plot_draw and paint_levels need no cleanup of their own.
struct surface_deleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct context_deleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

struct colour {
    double r, g, b;
};
constexpr colour background{1.0, 1.0, 1.0};
constexpr colour ink{0.13, 0.13, 0.13};
constexpr colour frame{0.45, 0.45, 0.45};
constexpr colour grid{0.88, 0.88, 0.88};
constexpr colour curve{0.10, 0.38, 0.75};
constexpr colour marker{0.80, 0.16, 0.10};

// Panel places inside a channel's row. The envelope and the spectrogram share
// their time axis; the spectrogram's colour scale stands to its right.
constexpr double panel_left = 90.0;
// The 110 pixels on the right hold the colour scale: a gap of 16, a bar of 14 and labels that
// start 7 further on, which leaves 73 pixels for the label text.
constexpr double panel_right = plot_width - 110.0;
// Tops are offsets from the top of a channel's row. The envelope ends at 194 and the spectrogram
// starts at 258; those 64 pixels hold tick labels at 18 below the panel, the axis name at 36 below
// and the next title 12 above its panel. The same 64 pixels separate the spectrogram from the
// lower panels, so moving one panel means moving the ones under it.
constexpr double envelope_top = 44.0, envelope_height = 150.0;
constexpr double spectrogram_top = 258.0, spectrogram_height = 160.0;
constexpr double lower_top = 482.0, lower_height = 136.0;
// The zoom ends at 90 + 560 = 650, which leaves 120 pixels before the spectrum at 770 for the
// spectrum's own level labels.
constexpr double zoom_width = 560.0;
constexpr double spectrum_left = 770.0;
constexpr double legend_gap = 16.0, legend_width = 14.0;
// The spectrogram's colour scale spans this many dB below its top.
constexpr double scale_range_db = 100.0;

constexpr int zoom_periods = 3;
constexpr size_t max_labels = 5;
constexpr double tick_font = 12.0, title_font = 14.0, header_font = 16.0;

void set_colour(cairo_t* cr, colour c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

enum class align { left, centre, right };

// y is the baseline, not the top. Centre and right alignment need the measured advance, so face
// and size are set before measuring. The call leaves its font and colour set on the context, so
// callers set their own colour before they draw again.
void text(cairo_t* cr, double x, double y, const std::string& s, align a, double size,
          colour c = ink, bool bold = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    double left = x;
    if (a == align::centre) left = x - e.x_advance / 2.0;
    if (a == align::right) left = x - e.x_advance;
    set_colour(cr, c);
    cairo_move_to(cr, left, y);
    cairo_show_text(cr, s.c_str());
}

// This must select the same face and size as text() does for a label that is not bold, because
// label_peaks reserves space from this width before the label is drawn.
double text_width(cairo_t* cr, const std::string& s, double size) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

std::string number_text(double v, double step) {
    // The decimals follow from the step, so that neighbouring ticks read differently: 0.5 gives
    // ceil(0.301) = 1, 0.02 gives ceil(1.699) = 2, and 10 gives -1, raised to 0. The small
    // subtraction keeps a step of 0.1 that carries a rounding error from getting a second decimal.
    // The step must be above zero.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

void frame_rect(cairo_t* cr, const plot_rect& r) {
    set_colour(cr, frame);
    cairo_set_line_width(cr, 1.0);
    // A line one pixel wide is sharp only when its centre lies on half a pixel. The inset of 0.5
    // also keeps the whole outline inside the rectangle.
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.width - 1.0, r.height - 1.0);
    cairo_stroke(cr);
}

void vertical_grid(cairo_t* cr, const plot_rect& r, double x, colour c = grid) {
    set_colour(cr, c);
    cairo_set_line_width(cr, 1.0);
    // Rounding and then adding a half puts the line on exactly one pixel column; left at a
    // fractional x it would smear over two. tick_below rounds in the same way, so a tick continues
    // its grid line.
    cairo_move_to(cr, std::round(x) + 0.5, r.y);
    cairo_line_to(cr, std::round(x) + 0.5, r.y + r.height);
    cairo_stroke(cr);
}

void horizontal_grid(cairo_t* cr, const plot_rect& r, double y, colour c = grid) {
    set_colour(cr, c);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, r.x, std::round(y) + 0.5);
    cairo_line_to(cr, r.x + r.width, std::round(y) + 0.5);
    cairo_stroke(cr);
}

void tick_below(cairo_t* cr, const plot_rect& r, double x, const std::string& label) {
    set_colour(cr, frame);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, std::round(x) + 0.5, r.y + r.height);
    cairo_line_to(cr, std::round(x) + 0.5, r.y + r.height + 5.0);
    cairo_stroke(cr);
    // An empty label leaves only the mark, which is how draw_frequency_axis shows the multiples it
    // doesn't name.
    if (!label.empty()) text(cr, x, r.y + r.height + 18.0, label, align::centre, tick_font);
}

void tick_left(cairo_t* cr, const plot_rect& r, double y, const std::string& label) {
    set_colour(cr, frame);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, r.x - 5.0, std::round(y) + 0.5);
    cairo_line_to(cr, r.x, std::round(y) + 0.5);
    cairo_stroke(cr);
    text(cr, r.x - 8.0, y + 4.0, label, align::right, tick_font);
}

// A linear axis from lo to hi across the rectangle's width or height.
struct axis {
    double lo, hi, from, to;  // values and the pixels they sit at
    // `from` may be larger than `to`: level axes pass the bottom edge first, so larger values go
    // up the picture. With -1 to 1 over pixels 194 to 44, 0 lands at 194 + 0.5 * -150 = 119.
    // Nothing is clamped, so a value outside lo to hi lands outside the panel, and lo must differ
    // from hi.
    double at(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
};

void draw_time_axis(cairo_t* cr, const plot_rect& r, const axis& t, double unit,
                    const char* name) {
    // Ticks are chosen in the unit shown, so that they are round there, and divided by it again to
    // find their place, since the axis itself stays in seconds. For a sound of 0.2 s shown in ms,
    // a tick at 50 is placed at 0.05 s, a quarter of the way across.
    const std::vector<double> ticks = plot_ticks(t.lo * unit, t.hi * unit, 10);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (double v : ticks) {
        const double x = t.at(v / unit);
        vertical_grid(cr, r, x);
        tick_below(cr, r, x, number_text(v, step));
    }
    text(cr, r.x + r.width, r.y + r.height + 36.0, name, align::right, tick_font);
}

void draw_level_axis(cairo_t* cr, const plot_rect& r, const axis& level) {
    for (double v : plot_ticks(level.lo, level.hi, 4)) {
        const double y = level.at(v);
        // The zero line takes the frame's darker grey to stand out from the other levels.
        horizontal_grid(cr, r, y, v == 0.0 ? frame : grid);
        tick_left(cr, r, y, number_text(v, level.hi >= 2.0 ? 1.0 : 0.5));
    }
}

// Samples first..first+count as a line, with dots when they are few.
void draw_samples(cairo_t* cr, const plot_rect& r, const std::vector<double>& x, int64_t first,
                  int64_t count, const axis& t, const axis& level, double samplerate) {
    // A Cairo clip can only be narrowed, so the save and the restore around it are what let later
    // ticks and labels be drawn outside the panel. The clip cuts line width and dots that stick
    // out at the edges. The caller must keep first + count within x, as the samples are read
    // without a check.
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    set_colour(cr, curve);
    cairo_set_line_width(cr, 1.5);
    for (int64_t n = first; n < first + count; ++n) {
        const double px = t.at(static_cast<double>(n) / samplerate);
        const double py = level.at(x[static_cast<size_t>(n)]);
        if (n == first)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_stroke(cr);
    // Dots are drawn only when samples are about 6 pixels apart or more. They are 5 pixels across,
    // so they stay separate: a zoom 560 pixels wide shows them up to 93 samples.
    if (count <= static_cast<int64_t>(r.width / 6.0)) {
        for (int64_t n = first; n < first + count; ++n) {
            cairo_arc(cr, t.at(static_cast<double>(n) / samplerate),
                      level.at(x[static_cast<size_t>(n)]), 2.5, 0.0, 2.0 * M_PI);
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);
}

// Every pixel column holds the lowest and highest sample of the same number
// of frames around its centre: its share of the sound, or one whole period
// when that is longer, so that a steady tone is drawn as a steady band and
// not as a comb of columns that catch its crests or miss them.
void draw_envelope_columns(cairo_t* cr, const plot_rect& r, const std::vector<double>& x,
                           const axis& level, double period_frames) {
    const auto columns = static_cast<int64_t>(r.width);
    const auto frames = static_cast<int64_t>(x.size());
    const double share = static_cast<double>(frames) / static_cast<double>(columns);
    // Take 48000 frames over 1000 columns, with a period of 480 frames. The share is 48, so the
    // span is 480. Column 0 has its centre at 24, and 24 - 240 is clamped to 0, giving frames 0 to
    // 479; the last column gets 47520 to 47999. Neighbouring columns then overlap, and each still
    // sees a full period.
    const auto span = static_cast<int64_t>(std::ceil(std::max(share, period_frames)));
    std::vector<double> low(static_cast<size_t>(columns)), high(static_cast<size_t>(columns));
    for (int64_t c = 0; c < columns; ++c) {
        const auto centre = static_cast<int64_t>((static_cast<double>(c) + 0.5) * share);
        // Near either end the frames are the first or the last span of them.
        const int64_t a =
            std::clamp<int64_t>(centre - span / 2, 0, std::max<int64_t>(0, frames - span));
        // The range is never empty, since draw_envelope comes here only with at least two frames
        // per column. When the span is longer than the sound, a is 0 and b is the frame count, so
        // the column covers everything.
        const int64_t b = std::min(frames, a + span);
        const auto [lo, hi] = std::minmax_element(x.begin() + a, x.begin() + b);
        low[static_cast<size_t>(c)] = *lo;
        high[static_cast<size_t>(c)] = *hi;
    }
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    const auto column_x = [&](int64_t c) { return r.x + static_cast<double>(c) + 0.5; };
    // The outline is one closed polygon: the highs from left to right, then the lows back from
    // right to left. The clip has emptied the path, so the first cairo_line_to starts it just as a
    // move would.
    for (int64_t c = 0; c < columns; ++c)
        cairo_line_to(cr, column_x(c), level.at(high[static_cast<size_t>(c)]));
    for (int64_t c = columns - 1; c >= 0; --c)
        cairo_line_to(cr, column_x(c), level.at(low[static_cast<size_t>(c)]));
    cairo_close_path(cr);
    set_colour(cr, curve, 0.85);
    // The path is kept for the stroke, which gives the band a visible thickness where high and low
    // are equal, as in silence; the fill alone would show nothing there.
    cairo_fill_preserve(cr);
    set_colour(cr, curve);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

struct channel_data {
    std::vector<double> x;
    // How many samples were NaN or infinite and were replaced by 0 in x; draw_titles reports it.
    int64_t not_finite = 0;
};

channel_data channel_of(const plot_sound& sound, int32_t c) {
    channel_data d;
    // Samples are interleaved: frame n of channel c is at n * channels + c, so frame 3 of the
    // second of two channels is at index 7. The division drops an incomplete last frame. The
    // channel count must not be zero, which plot_draw checks before any channel is read.
    const size_t frames = sound.samples.size() / static_cast<size_t>(sound.channels);
    d.x.resize(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double v = sound.samples[n * static_cast<size_t>(sound.channels) +
                                       static_cast<size_t>(c)];
        // One NaN or infinity would spread through the peak, the spectrum and the pixel
        // coordinates, so everything after this step works on finite values only.
        if (std::isfinite(v)) {
            d.x[n] = v;
        } else {
            d.x[n] = 0.0;
            ++d.not_finite;
        }
    }
    return d;
}

// Full scale, or the channel's peak when it goes past it.
double level_range(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    // A peak of 1.23 gives 1.3, rounded up to a tenth so that the curve stays inside the panel.
    // Silence gives 1.0, so the axis from -range to range never has zero length.
    return peak <= 1.0 ? 1.0 : std::ceil(peak * 10.0) / 10.0;
}

// The whole sound across the rectangle, in seconds or, when short, in ms.
axis whole_sound_axis(cairo_t* cr, const plot_rect& r, int64_t frames, double samplerate) {
    // An empty sound gets a made-up second, because an axis of no length would divide by zero. The
    // envelope and the spectrogram both take their time axis from here, which keeps their columns
    // aligned.
    const double duration = frames > 0 ? static_cast<double>(frames) / samplerate : 1.0;
    const axis t{0.0, duration, r.x, r.x + r.width};
    const double unit = duration < 0.5 ? 1000.0 : 1.0;
    draw_time_axis(cr, r, t, unit, unit == 1.0 ? "time (s)" : "time (ms)");
    return t;
}

void draw_envelope(cairo_t* cr, const plot_channel& ch, const channel_data& d, double samplerate,
                   double range) {
    const plot_rect& r = ch.envelope;
    const auto frames = static_cast<int64_t>(d.x.size());
    const axis t = whole_sound_axis(cr, r, frames, samplerate);
    const axis level{-range, range, r.y + r.height, r.y};
    draw_level_axis(cr, r, level);
    // With two frames or more per pixel column, a column has a range worth showing; with fewer,
    // the samples are joined as a line. The frame is drawn after either, so that it covers the
    // ends of the curve and the grid.
    if (frames == 0)
        text(cr, r.x + r.width / 2.0, r.y + r.height / 2.0 + 5.0, "no frames", align::centre,
             title_font, frame);
    else if (frames >= 2 * static_cast<int64_t>(r.width))
        draw_envelope_columns(cr, r, d.x, level, ch.period_frames);
    else
        draw_samples(cr, r, d.x, 0, frames, t, level, samplerate);
    frame_rect(cr, r);
}

void draw_zoom(cairo_t* cr, const plot_channel& ch, const channel_data& d, double samplerate,
               double range) {
    const plot_rect& r = ch.zoom;
    const auto first = static_cast<int64_t>(ch.zoom_first_frame);
    const auto count = static_cast<int64_t>(ch.zoom_frames);
    // The axis spans the frames shown, and one more interval so that a single
    // sample has room.
    const double span = static_cast<double>(std::max<int64_t>(count, 2) - (count > 1 ? 1 : 0));
    const double start = static_cast<double>(first) / samplerate;
    const axis t{start, start + span / samplerate, r.x, r.x + r.width};
    const axis level{-range, range, r.y + r.height, r.y};
    draw_time_axis(cr, r, t, 1000.0, "time (ms)");
    draw_level_axis(cr, r, level);
    if (count > 0) draw_samples(cr, r, d.x, first, count, t, level, samplerate);
    frame_rect(cr, r);
}

// The log-frequency axis: lo at the left edge, hi at the right.
struct log_axis {
    double lo, hi, from, to;
    // Equal ratios take equal distances: from 10 to 1000 Hz, 100 Hz is halfway. Frequencies must
    // be above zero and lo must differ from hi. hz_at is the inverse, used to find what a pixel
    // column covers.
    double at(double hz) const {
        return from + std::log(hz / lo) / std::log(hi / lo) * (to - from);
    }
    double hz_at(double x) const { return lo * std::pow(hi / lo, (x - from) / (to - from)); }
};

std::string hz_tick(double hz) {
    char s[32];
    // %g drops trailing zeros, so 20000 reads "20k" and 0.05 stays "0.05".
    if (hz >= 1000.0)
        std::snprintf(s, sizeof s, "%gk", hz / 1000.0);
    else
        std::snprintf(s, sizeof s, "%g", hz);
    return s;
}

// Decades, their multiples as grid lines, 1, 2 and 5 labelled.
void draw_frequency_axis(cairo_t* cr, const plot_rect& r, const log_axis& f) {
    // The loop starts at the power of ten at or below the low end, and multiples outside the axis
    // are skipped. Up to 24000 Hz, the last decade gives 10k and 20k, while 30000 is passed over.
    // The tolerance of 1e-9 keeps a tick that lies exactly on an edge when rounding puts it just
    // outside.
    for (double decade = std::pow(10.0, std::floor(std::log10(f.lo))); decade <= f.hi;
         decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            if (hz < f.lo * (1 - 1e-9) || hz > f.hi * (1 + 1e-9)) continue;
            vertical_grid(cr, r, f.at(hz), m == 1 ? colour{0.78, 0.78, 0.78} : grid);
            tick_below(cr, r, f.at(hz), m == 1 || m == 2 || m == 5 ? hz_tick(hz) : "");
        }
    }
    text(cr, r.x + r.width, r.y + r.height + 36.0, "frequency (Hz)", align::right, tick_font);
}

void draw_spectrum_curve(cairo_t* cr, const plot_rect& r, const plot_spectrum_data& s,
                         const log_axis& f, const axis& level) {
    const auto columns = static_cast<int64_t>(r.width);
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    for (int64_t c = 0; c < columns; ++c) {
        // a and b are the fractional bins at the left and right edges of this pixel column. With
        // bins 2 Hz apart, a column from 100 to 101 Hz covers bins 50 to 50.5 and gets a level
        // between bins, while one from 10000 to 10100 Hz covers 5000 to 5050 and shows the
        // loudest, so a narrow peak isn't lost between columns.
        const double a = f.hz_at(r.x + static_cast<double>(c)) / s.bin_hz;
        const double b = f.hz_at(r.x + static_cast<double>(c + 1)) / s.bin_hz;
        cairo_line_to(cr, r.x + static_cast<double>(c) + 0.5, level.at(plot_band_db(s.db, a, b)));
    }
    set_colour(cr, curve);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Edges in picture pixels, where y grows downwards, so top is the smaller number.
struct box {
    double left, right, top, bottom;
};

bool overlaps_any(const box& place, const std::vector<box>& taken) {
    return std::any_of(taken.begin(), taken.end(), [&](const box& b) {
        // The comparisons are strict, so boxes that only share an edge don't count as overlapping.
        return place.left < b.right && place.right > b.left && place.top < b.bottom &&
               place.bottom > b.top;
    });
}

// Where a label of width w for the peak marker at (x, y) goes: centred over
// it, else beside it, else a line higher. False when every place is taken.
bool place_label(const plot_rect& r, double x, double y, double w, const std::vector<box>& taken,
                 box* place) {
    constexpr int label_tiers = 3;
    constexpr double tier_height = 15.0;
    // The tries go centred, right, left, further right, further left: for a width of 50 the shifts
    // are 0, 35, -35, 70 and -70. The 10 pixels beyond half the width keep a label that stands
    // aside clear of its own marker.
    const double shifts[] = {0.0, w / 2.0 + 10.0, -(w / 2.0 + 10.0), w + 20.0, -(w + 20.0)};
    for (int tier = 0; tier < label_tiers; ++tier) {
        const double baseline = y - 13.0 - tier * tier_height;
        // Each tier is higher than the one before, so once one would cross the panel's top, no
        // later one can fit.
        if (baseline - 11.0 < r.y + 1.0) return false;
        for (double shift : shifts) {
            // The clamp moves a label near the edge inwards instead of rejecting it, so several
            // shifts may end at the same place. It needs a label at least 4 pixels narrower than
            // the panel. *place is overwritten at each try and means something only when the
            // result is true.
            const double left = std::clamp(x + shift - w / 2.0, r.x + 2.0, r.x + r.width - w - 2.0);
            *place = {left - 4.0, left + w + 4.0, baseline - 11.0, baseline + 3.0};
            if (!overlaps_any(*place, taken)) return true;
        }
    }
    return false;
}

// The marker over the peak at (x, y) and its label in its place; a label a
// line higher gets a leader to its peak.
void draw_peak_label(cairo_t* cr, double x, double y, const box& place, const std::string& label) {
    // This takes back the margins place_label added: 4 pixels on each side here, and 3 under the
    // baseline where the text is drawn. The two functions must change together.
    const double left = place.left + 4.0, w = place.right - place.left - 8.0;
    set_colour(cr, marker);
    cairo_move_to(cr, x, y - 3.0);
    cairo_line_to(cr, x - 4.0, y - 10.0);
    cairo_line_to(cr, x + 4.0, y - 10.0);
    cairo_close_path(cr);
    cairo_fill(cr);
    // On the first tier the box ends at y - 10, directly over the marker, so there is no leader.
    // One tier up it ends at y - 25 and a line is drawn. The line's upper end is held within the
    // label's width when the label stands to one side.
    if (place.bottom < y - 13.0) {
        set_colour(cr, frame);
        cairo_set_line_width(cr, 0.8);
        cairo_move_to(cr, x, y - 10.0);
        cairo_line_to(cr, std::clamp(x, left + 2.0, left + w - 2.0), place.bottom);
        cairo_stroke(cr);
    }
    text(cr, left, place.bottom - 3.0, label, align::left, tick_font);
}

// Labels from the strongest peak down, none over another or over a marker. A
// peak closer to a labelled one than its label is wide is left out: its
// label could only stand aside from its marker, where it would read as the
// other's.
void label_peaks(cairo_t* cr, plot_channel* ch, const plot_spectrum_data& s, const log_axis& f,
                 const axis& level) {
    const plot_rect& r = ch->spectrum;
    std::vector<box> taken;
    std::vector<double> labelled_x;
    // Many more candidates are asked for than can be labelled, because crowded ones are skipped
    // and a weaker peak elsewhere may still find room.
    for (const plot_peak& p : plot_find_peaks(s, f.lo, f.hi, 64)) {
        if (ch->peaks.size() == max_labels) break;
        const double x = f.at(p.frequency);
        const double y = std::max(level.at(p.level_db), r.y + 22.0);
        const double w = text_width(cr, p.label, tick_font);
        // Only the new label's width counts here. With a width of 50, a peak within 58 pixels of a
        // labelled one is left out.
        if (std::any_of(labelled_x.begin(), labelled_x.end(),
                        [&](double other) { return std::fabs(other - x) < w + 8.0; }))
            continue;
        box place{};
        if (!place_label(r, x, y, w, taken, &place)) continue;
        labelled_x.push_back(x);
        // The marker's triangle spans x - 4 to x + 4 and y - 10 to y - 3, and its box adds a pixel
        // on each side.
        taken.push_back(place);
        // The marker itself is kept clear of later labels too.
        taken.push_back({x - 5.0, x + 5.0, y - 11.0, y - 2.0});
        // Only peaks that got a label enter the report, strongest first. The list must be empty at
        // the start, since its size is also the count checked against max_labels.
        ch->peaks.push_back(p);
        draw_peak_label(cr, x, y, place, p.label);
    }
    if (ch->peaks.empty())
        text(cr, r.x + r.width / 2.0, r.y + 20.0, "no peaks", align::centre, tick_font, frame);
}

void draw_spectrum(cairo_t* cr, plot_channel* ch, const plot_spectrum_data& s) {
    const plot_rect& r = ch->spectrum;
    const log_axis f{ch->low_hz, ch->high_hz, r.x, r.x + r.width};
    const axis level{ch->bottom_db, ch->top_db, r.y + r.height, r.y};
    draw_frequency_axis(cr, r, f);
    for (double v : plot_ticks(level.lo, level.hi, 8)) {
        horizontal_grid(cr, r, level.at(v));
        tick_left(cr, r, level.at(v), number_text(v, 1.0));
    }
    draw_spectrum_curve(cr, r, s, f, level);
    label_peaks(cr, ch, s, f, level);
    frame_rect(cr, r);
}

// The spectrogram's colours, from the bottom of its scale (near black) to the
// top (pale yellow), lighter at every step.
colour heat(double u) {
    constexpr colour stops[] = {{0.00, 0.00, 0.02}, {0.26, 0.04, 0.45}, {0.70, 0.17, 0.40},
                                {0.97, 0.52, 0.06}, {0.99, 0.99, 0.75}};
    constexpr int last = static_cast<int>(std::size(stops)) - 1;
    const double at = std::clamp(u, 0.0, 1.0) * last;
    // Five stops make four segments. u = 0.6 gives 2.4, which is segment 2 with weight 0.4, so red
    // is 0.70 + 0.27 * 0.4 = 0.808. At u = 1 the position is 4; holding the index at 3 gives
    // weight 1 on the last stop instead of reading past the array.
    const int i = std::min(static_cast<int>(at), last - 1);
    const double w = at - i;
    const colour a = stops[i], b = stops[i + 1];
    return {a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w};
}

// Frequency ticks up the left side: decades, and 2 and 5 times them where
// there is room.
void draw_frequency_ticks_left(cairo_t* cr, const plot_rect& r, const log_axis& f) {
    const double decade_pixels = f.at(10.0 * f.lo) - f.at(f.lo);
    for (double decade = std::pow(10.0, std::floor(std::log10(f.lo))); decade <= f.hi;
         decade *= 10.0) {
        for (int m : {1, 2, 5}) {
            const double hz = decade * m;
            if (hz < f.lo * (1 - 1e-9) || hz > f.hi * (1 + 1e-9)) continue;
            if (m != 1 && decade_pixels < 60.0) continue;
            tick_left(cr, r, f.at(hz), hz_tick(hz));
        }
    }
    text(cr, r.x - 8.0, r.y - 4.0, "Hz", align::right, tick_font);
}

// The colour scale: a bar from the bottom of the scale to its top, ticked in dB.
void draw_legend(cairo_t* cr, const plot_rect& r, double bottom_db, double top_db) {
    const plot_rect bar{r.x + r.width + legend_gap, r.y, legend_width, r.height};
    for (int y = 0; y < static_cast<int>(bar.height); ++y) {
        set_colour(cr, heat(1.0 - (y + 0.5) / bar.height));
        cairo_rectangle(cr, bar.x, bar.y + y, bar.width, 1.0);
        cairo_fill(cr);
    }
    frame_rect(cr, bar);
    const axis level{bottom_db, top_db, bar.y + bar.height, bar.y};
    for (double v : plot_ticks(bottom_db, top_db, 5)) {
        const double y = level.at(v);
        set_colour(cr, frame);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, bar.x + bar.width, std::round(y) + 0.5);
        cairo_line_to(cr, bar.x + bar.width + 4.0, std::round(y) + 0.5);
        cairo_stroke(cr);
        text(cr, bar.x + bar.width + 7.0, y + 4.0, number_text(v, 1.0), align::left, tick_font);
    }
    text(cr, bar.x, bar.y - 6.0, "dB", align::left, tick_font);
}

// The colour scale's top: the loudest level, rounded up to 10 dB.
void choose_scale(plot_channel* ch) {
    double loudest = plot_floor_db;
    for (double db : ch->levels.db) loudest = std::max(loudest, db);
    // A loudest level of -57 gives a top of -50 and a bottom of -150. At -60 or below, or with no
    // levels, the scale stays at -60 to -160, so it never reaches under the floor and silence is
    // painted in the darkest colour. The range is 100 dB in either case, so paint_levels can
    // divide by it.
    ch->scale_top_db = loudest > plot_floor_db + scale_range_db ? std::ceil(loudest / 10.0) * 10.0
                                                                 : plot_floor_db + scale_range_db;
    ch->scale_bottom_db = ch->scale_top_db - scale_range_db;
}

// A pixel for each column and row of the levels, row 0 at the bottom.
void paint_levels(cairo_t* cr, const plot_rect& r, const plot_channel& ch) {
    const plot_spectrogram_data& g = ch.levels;
    std::unique_ptr<cairo_surface_t, surface_deleter> image(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.columns, g.rows));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
    // Cairo requires a flush before its pixels are touched directly and cairo_surface_mark_dirty
    // afterwards; without them it may work from stale contents.
    cairo_surface_flush(image.get());
    unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    const auto channel_byte = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    for (int32_t row = 0; row < g.rows; ++row) {
        auto* pixels = reinterpret_cast<uint32_t*>(data + (g.rows - 1 - row) * stride);
        for (int32_t c = 0; c < g.columns; ++c) {
            // The level becomes a fraction of the scale: -50 on a scale from -100 to 0 gives 0.5.
            // Levels under the bottom give a negative value, which heat clamps.
            const colour k = heat((g.at(c, row) - ch.scale_bottom_db) /
                                  (ch.scale_top_db - ch.scale_bottom_db));
            // RGB24 pixels are 32-bit words in the machine's own byte order, with red in bits 16
            // to 23, then green, then blue. Writing whole words keeps this right on either byte
            // order.
            pixels[c] = channel_byte(k.r) << 16 | channel_byte(k.g) << 8 | channel_byte(k.b);
        }
    }
    cairo_surface_mark_dirty(image.get());
    // The context holds its own reference to the image as its source, so the image may be released
    // when this function returns. Nothing is painted outside the image's edges, so no clip is
    // needed.
    cairo_set_source_surface(cr, image.get(), r.x, r.y);
    cairo_paint(cr);
}

void draw_spectrogram(cairo_t* cr, plot_channel* ch, const channel_data& d, double samplerate) {
    const plot_rect& r = ch->spectrogram;
    // One column and one band per pixel, so that the image is painted without scaling. The
    // frequency limits must already be set by choose_spectrum_axes.
    ch->levels = plot_spectrogram(d.x, samplerate, static_cast<int32_t>(r.width),
                                  static_cast<int32_t>(r.height), ch->low_hz, ch->high_hz);
    choose_scale(ch);
    // The axis comes before the levels on purpose: the image covers its grid lines and leaves only
    // the ticks and labels outside the panel.
    whole_sound_axis(cr, r, static_cast<int64_t>(d.x.size()), samplerate);
    draw_frequency_ticks_left(cr, r, {ch->low_hz, ch->high_hz, r.y + r.height, r.y});
    paint_levels(cr, r, *ch);
    draw_legend(cr, r, ch->scale_bottom_db, ch->scale_top_db);
    frame_rect(cr, r);
}

plot_channel layout_channel(int32_t c) {
    const double top = plot_header_height + static_cast<double>(c) * plot_row_height;
    // Everything starts at zero or empty; the later steps fill in the zoom, the axes, the levels
    // and the peaks.
    plot_channel ch{};
    ch.envelope = {panel_left, top + envelope_top, panel_right - panel_left, envelope_height};
    ch.spectrogram = {panel_left, top + spectrogram_top, panel_right - panel_left,
                      spectrogram_height};
    ch.zoom = {panel_left, top + lower_top, zoom_width, lower_height};
    ch.spectrum = {spectrum_left, top + lower_top, panel_right - spectrum_left, lower_height};
    return ch;
}

// What the zoom shows: a few periods from where the sound starts, or its
// first 10 ms when it shows no period.
void choose_zoom(plot_channel* ch, const channel_data& d, double samplerate) {
    const auto frames = static_cast<int64_t>(d.x.size());
    const int64_t start = plot_sound_start(d.x);
    ch->period_frames = plot_find_period(d.x, start);
    double count = ch->period_frames > 0.0 ? zoom_periods * ch->period_frames
                                           : std::max(1.0, std::round(0.01 * samplerate));
    // The extra frame closes the last interval. A period of 109.09 frames gives 327.27, rounded up
    // to 328, plus 1 = 329 frames. Without a period, 48000 Hz gives 480 + 1. The count is then cut
    // to what is left after the start, which is 0 for an empty sound, and that limit is what keeps
    // draw_samples inside the data.
    count = std::min(std::ceil(count) + 1.0, static_cast<double>(frames - start));
    ch->zoom_first_frame = static_cast<double>(start);
    ch->zoom_frames = std::max(0.0, count);
}

std::string zoom_title(const plot_channel& ch, double samplerate) {
    if (ch.period_frames > 0.0)
        return "first " + std::to_string(zoom_periods) + " periods (" +
               plot_hz_label(samplerate / ch.period_frames) + ")";
    char s[96];
    // The count includes the closing frame, so 481 frames at 48000 Hz are 10.02 ms, printed as 10
    // with three significant digits.
    std::snprintf(s, sizeof s, "first %.3g ms (no period found)",
                  ch.zoom_frames / samplerate * 1000.0);
    return s;
}

void draw_header(cairo_t* cr, const plot_sound& sound) {
    const int64_t frames =
        static_cast<int64_t>(sound.samples.size()) / std::max<int32_t>(sound.channels, 1);
    char header[512];
    // snprintf cuts the line off at the buffer's size, so a very long title costs the figures
    // after it and can't overrun the buffer.
    std::snprintf(header, sizeof header, "%s  —  %.17g Hz, %d channel%s, %.3f s (%lld frames)",
                  sound.title.c_str(), sound.samplerate, sound.channels,
                  sound.channels == 1 ? "" : "s", static_cast<double>(frames) / sound.samplerate,
                  static_cast<long long>(frames));
    text(cr, 16.0, 26.0, header, align::left, header_font, ink, true);
}

// The spectrum's axes: 10 Hz (or less at a low rate) to half the rate, and
// levels from room above the loudest bin for its labels down 160 dB.
void choose_spectrum_axes(plot_channel* ch, const plot_spectrum_data& s, double samplerate) {
    ch->high_hz = samplerate / 2.0;
    // At 48000 Hz the axis runs from 10 to 24000 Hz. At 100 Hz the top is only 50, so the low end
    // becomes 0.05; three decades below the top always stays under it, where a fixed 10 Hz might
    // not.
    ch->low_hz = ch->high_hz >= 100.0 ? 10.0 : ch->high_hz / 1000.0;
    double loudest = plot_floor_db;
    for (double db : s.db) loudest = std::max(loudest, db);
    // At least 50 dB are left above the loudest bin. In a panel 136 pixels high for 160 dB that is
    // 42.5 pixels, enough for two tiers of labels, which need 25 and 40. A loudest bin of -6 gives
    // 44 / 20, rounded up to 3, so a top of 60 and a bottom of -100. The top is never below 0.
    ch->top_db =
        loudest > -100.0 ? std::max(0.0, std::ceil((loudest + 50.0) / 20.0) * 20.0) : 0.0;
    ch->bottom_db = ch->top_db - 160.0;
}

void draw_titles(cairo_t* cr, const plot_channel& ch, int32_t c, int64_t not_finite,
                 double samplerate) {
    std::string name = "channel " + std::to_string(c + 1);
    if (not_finite > 0)
        name += " (" + std::to_string(not_finite) + " samples not finite, drawn as 0)";
    text(cr, panel_left, ch.envelope.y - 12.0, name + ": whole sound, min and max", align::left,
         title_font, ink, true);
    text(cr, panel_left, ch.spectrogram.y - 12.0, "spectrogram: level over time and frequency",
         align::left, title_font);
    text(cr, panel_left, ch.zoom.y - 12.0, zoom_title(ch, samplerate), align::left, title_font);
    text(cr, spectrum_left, ch.spectrum.y - 12.0, "magnitude spectrum (dB)", align::left,
         title_font);
}

// Channel c's row of panels; what was drawn.
plot_channel draw_channel(cairo_t* cr, const plot_sound& sound, int32_t c) {
    const channel_data d = channel_of(sound, c);
    plot_channel ch = layout_channel(c);
    const double range = level_range(d.x);
    // The order matters from here on. choose_zoom sets the period, which the zoom's title and the
    // envelope's columns use, and choose_spectrum_axes sets the frequency limits, which the
    // spectrogram shares with the spectrum. One range serves both envelope and zoom, so their
    // heights can be compared.
    choose_zoom(&ch, d, sound.samplerate);
    const plot_spectrum_data s = plot_spectrum(d.x, sound.samplerate);
    choose_spectrum_axes(&ch, s, sound.samplerate);
    draw_titles(cr, ch, c, d.not_finite, sound.samplerate);
    draw_envelope(cr, ch, d, sound.samplerate, range);
    draw_spectrogram(cr, &ch, d, sound.samplerate);
    draw_zoom(cr, ch, d, sound.samplerate, range);
    draw_spectrum(cr, &ch, s);
    return ch;
}

}  // namespace

bool plot_draw(const plot_sound& sound, const std::string& picture_path, plot_report* report,
               std::string* error) {
    // Writing the rate's test as a negation also rejects NaN, for which any comparison is false.
    // The limit on channels also bounds the picture's height, which grows by one row for each.
    // `error` must not be null, since each failure writes to it.
    if (sound.channels < 1 || sound.channels > plot_max_channels || !(sound.samplerate > 0.0)) {
        *error = "cannot draw " + std::to_string(sound.channels) + " channels at this rate";
        return false;
    }
    const int32_t height = plot_header_height + sound.channels * plot_row_height;
    std::unique_ptr<cairo_surface_t, surface_deleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, plot_width, height));
    // cairo_create on a surface that failed returns a context in an error state, so the one status
    // check below covers both. The context is declared after the surface and is therefore released
    // first.
    std::unique_ptr<cairo_t, context_deleter> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        *error = std::string("cannot draw: ") + cairo_status_to_string(cairo_status(cr));
        return false;
    }
    // A new RGB24 surface is black, so the background has to be painted before anything else.
    set_colour(cr, background);
    cairo_paint(cr);

    draw_header(cr, sound);
    plot_report out{plot_width, height, {}};
    for (int32_t c = 0; c < sound.channels; ++c) out.channels.push_back(draw_channel(cr, sound, c));

    cairo_surface_flush(surface.get());
    const cairo_status_t written = cairo_surface_write_to_png(surface.get(), picture_path.c_str());
    if (written != CAIRO_STATUS_SUCCESS) {
        *error = "cannot write " + picture_path + ": " + cairo_status_to_string(written);
        return false;
    }
    // The report is handed over only after the picture has been written; on failure the caller's
    // copy is left as it was. It may be null when only the picture is wanted.
    if (report) *report = std::move(out);
    return true;
}

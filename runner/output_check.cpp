/*
 * Gathers figures on the samples written to a sound file and turns them into warning lines once
 * the file is done. output_check_add is called block after block and keeps running totals in an
 * output_check, whose channels must be set before the first call because it converts frames to
 * sample indices. output_warnings then reads those totals, asks silence_cause why a file is
 * silent, and has place_of translate a stored sample index into a time, frame and channel.
 * rate_mismatch_warning stands apart and compares two sample rates alone.
 */
#include "runner/output_check.h"

#include <cmath>
#include <cstdio>

void output_check_add(output_check* check, const double* frames, int64_t frame_count) {
    // Index of this block's first sample in the whole file, taken before frames grows: after 100
    // stereo frames it is 200.
    const int64_t first = check->frames * check->channels;
    const int64_t count = frame_count * check->channels;
    for (int64_t i = 0; i < count; ++i) {
        const double v = frames[i];
        const double magnitude = std::fabs(v);
        // Written as a negated test because every comparison with a NaN is false: a NaN is counted
        // here, yet it cannot become the largest magnitude below. Infinity is counted and does
        // become the largest.
        if (!(magnitude <= 1.0)) {
            ++check->beyond_full_scale;
            // A non-number has no magnitude to tell.
            if (magnitude > check->largest_beyond_full_scale)
                check->largest_beyond_full_scale = magnitude;
        }
        if (!std::isfinite(v)) {
            if (check->not_finite++ == 0) check->first_not_finite = first + i;
            // Skipping the rest keeps infinity out of peak, and keeps a file of nothing but such
            // samples from counting as heard.
            continue;
        }
        if (v != 0.0) check->heard = true;
        // Strictly greater, so peak_at stays at the first of several equal peaks.
        if (magnitude > check->peak) {
            check->peak = magnitude;
            check->peak_at = first + i;
        }
    }
    check->frames += frame_count;
}

namespace {

// "1.25 s (frame 55125), channel 1 (dac~ inlet 0)"
std::string place_of(int64_t sample, int32_t channels, double samplerate) {
    // With 2 channels at 44100 Hz, sample 110251 is frame 55125 and channel index 1, shown as 1.25
    // s, channel 2, dac~ inlet 1.
    const int64_t frame = sample / channels;
    const auto channel = static_cast<int32_t>(sample % channels);
    char text[160];
    std::snprintf(text, sizeof text, "%.6g s (frame %lld), channel %d (dac~ inlet %d)",
                  static_cast<double>(frame) / samplerate, static_cast<long long>(frame),
                  channel + 1, channel);
    return text;
}

// Tests the causes from the most basic on, since audio that was never turned on would make the
// later ones true as well. Empty when none applies, as when the patch really computed zeros.
std::string silence_cause(const audio_history& history) {
    if (!history.dsp_on) return "no \"dsp on\" turned audio on";
    if (history.renders > 0 && history.renders_with_audio == 0)
        return "audio was off during every render";
    if (!history.dac_fed) return "nothing was connected into a dac~ when audio started";
    return "";
}

}  // namespace

std::vector<std::string> output_warnings(const std::string& path, const output_check& check,
                                         const audio_history& history, double samplerate,
                                         bool float_file) {
    std::vector<std::string> lines;
    if (check.frames == 0)
        lines.push_back(path + " holds no frames: no render statement ran");
    else if (!check.heard && check.not_finite == 0) {
        const std::string cause = silence_cause(history);
        lines.push_back(path + " is silent (every sample is 0)" +
                        (cause.empty() ? "" : ": " + cause));
    }
    if (check.not_finite > 0)
        lines.push_back(path + ": " + std::to_string(check.not_finite) + " sample" +
                        (check.not_finite == 1 ? " is" : "s are") +
                        " not finite (infinite or not a number); the first at " +
                        place_of(check.first_not_finite, check.channels, samplerate));
    if (float_file && check.peak > 1.0) {
        char text[96];
        // Seventeen digits keep a peak barely above 1 from printing as 1. A peak of 2 reads "2
        // (+6.0 dB)".
        std::snprintf(text, sizeof text, "%.17g (%+.1f dB)", check.peak,
                      20.0 * std::log10(check.peak));
        lines.push_back(path + ": the peak, " + text + ", is above full scale, at " +
                        place_of(check.peak_at, check.channels, samplerate) +
                        "; the float file keeps it, a player may clip it");
    }
    return lines;
}

std::string rate_mismatch_warning(const std::string& path, double file_rate, double patch_rate) {
    // The negated tests also turn away a NaN rate; a rate of 0 means there is no file rate to
    // compare.
    if (file_rate == patch_rate || !(file_rate > 0.0) || !(patch_rate > 0.0)) return "";
    // Played at the patch's rate, every frequency in the file scales by this.
    const double ratio = patch_rate / file_rate;
    // A 48000 Hz file in a 44100 Hz patch has ratio 0.91875: about 8.1 % flat, -147 cents, printed
    // as -1.47 semitones.
    const double cents = 1200.0 * std::log2(ratio);
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s is at %.17g Hz, the patch at %.17g Hz: played at the patch's rate it "
                  "sounds %.3g %% %s (%.3g semitones)",
                  path.c_str(), file_rate, patch_rate, std::fabs(ratio - 1.0) * 100.0,
                  ratio < 1.0 ? "flat" : "sharp", cents / 100.0);
    return text;
}

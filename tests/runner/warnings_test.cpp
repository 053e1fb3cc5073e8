// What the runner says about an output that is likely not what was meant: a
// line each, the exit status unchanged, and --strict turning each into a
// failure.
#include "tests/runner/harness.h"

namespace runner_test {
namespace {

struct warning_case {
    const char* patch;    // in tests/runner/patches
    const char* warning;  // what is said, after "orvix-render: warning: " (or the line's place)
    const char* strict;   // the line --strict adds
};

const warning_case warning_cases[] = {
    {"silent_without_dsp.patch",
     "orvix-render: warning: out.wav is silent (every sample is 0): no \"dsp on\" turned audio "
     "on\n",
     "orvix-render: --strict: the warning above fails the run\n"},
    {"silent_audio_off.patch",
     "orvix-render: warning: out.wav is silent (every sample is 0): audio was off during every "
     "render\n",
     "orvix-render: --strict: the warning above fails the run\n"},
    {"silent_without_dac_input.patch",
     "orvix-render: warning: out.wav is silent (every sample is 0): nothing was connected into "
     "a dac~ when audio started\n",
     "orvix-render: --strict: the warning above fails the run\n"},
    {"no_render.patch",
     "orvix-render: warning: out.wav holds no frames: no render statement ran\n",
     "orvix-render: --strict: the warning above fails the run\n"},
    // 32 frames of nan rounded up to a vector of 64, on the second channel
    // from frame 64: 64 / 48000 s.
    {"not_finite.patch",
     "orvix-render: warning: out.wav: 64 samples are not finite (infinite or not a number); "
     "the first at 0.00133333 s (frame 64), channel 2 (dac~ inlet 1)\n",
     "orvix-render: --strict: the warning above fails the run\n"},
    // orvix~ at frequency 0 holds the cosine at phase 0, 1; plus 0.25 from frame 64.
    {"above_full_scale.patch",
     "orvix-render: warning: out.wav: the peak, 1.25 (+1.9 dB), is above full scale, at "
     "0.00133333 s (frame 64), channel 1 (dac~ inlet 0); the float file keeps it, a player may "
     "clip it\n",
     "orvix-render: --strict: the warning above fails the run\n"},
    // 44100 / 48000 = 0.91875: 8.125 % lower, 1200 log2(0.91875) = -146.7 cents.
    {"rate_mismatch.patch",
     "rate_mismatch.patch:3: warning: at_48k.wav is at 48000 Hz, the patch at 44100 Hz: played "
     "at the patch's rate it sounds 8.13 % flat (-1.47 semitones)\n",
     "rate_mismatch.patch:3: --strict: the warning above fails this statement\n"},
};

TEST(Warnings, EachIsOneLineAndFailsTheRunOnlyUnderStrict) {
    for (const warning_case& c : warning_cases) {
        SCOPED_TRACE(c.patch);
        const fs::path folder = fresh_folder();
        fs::copy_file(patches / c.patch, folder / c.patch);
        fs::copy_file(patches / "at_48k.wav", folder / "at_48k.wav");
        const run_result plain = run_render({"-o", "out.wav", c.patch}, folder);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err, c.warning);
        EXPECT_TRUE(read_sound(folder / "out.wav").ok);
        const run_result strict = run_render({"--strict", "-o", "out.wav", c.patch}, folder);
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.err, std::string(c.warning) + c.strict);
    }
}

// An integer file says what it clipped instead of its peak; a patch whose
// output is fine, and a file at the patch's rate, say nothing.
TEST(Warnings, NoneForAFineOutputAndNoPeakWordForIntegerFormats) {
    const fs::path folder = fresh_folder();
    fs::copy_file(patches / "above_full_scale.patch", folder / "loud.patch");
    const run_result integer = run_render({"--strict", "--format", "pcm24", "loud.patch"}, folder);
    EXPECT_EQ(integer.status, 0);
    EXPECT_EQ(integer.err,
              "orvix-render: loud.wav: 64 samples were clipped at full scale (the largest "
              "magnitude was 1.25); the file is written\n");
    write_text(folder / "fine.patch",
               "samplerate 48000\nbuffer tone file at_48k.wav\nnew player bufplay~ tone\n"
               "new out dac~\nconnect player 0 out 0\ndsp on\nrender 64\n");
    fs::copy_file(patches / "at_48k.wav", folder / "at_48k.wav");
    const run_result fine = run_render({"--strict", "fine.patch"}, folder);
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.err, "");
}

}  // namespace
}  // namespace runner_test

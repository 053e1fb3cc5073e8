// The installed tree: `cmake --install` into a staging folder, then the
// programs run from there on a patch outside the source tree, and again once
// the tree is moved elsewhere.
#include <cstdlib>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

// Installs the build into stage with DESTDIR, under the prefix /opt/orvix.
bool install_into(const fs::path& stage) {
    const std::string command = "DESTDIR='" + stage.string() + "' '" ORVIX_CMAKE_COMMAND
                                "' --install '" ORVIX_BUILD_DIR "' --prefix /opt/orvix >'" +
                                (stage.parent_path() / "install.log").string() + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

const char* const tone_patch =
    "samplerate 48000\nnew osc orvix~ 1000\nnew out dac~\nconnect osc 0 out 0\ndsp on\n"
    "render 4800\n";

// The render of tone_patch: a cosine at 1000 Hz, 4800 frames.
void expect_tone(const fs::path& file) {
    const sound s = read_sound(file);
    ASSERT_TRUE(s.ok) << file;
    ASSERT_EQ(s.frames, 4800);
    EXPECT_TRUE(channel_near(
        s, 0, 0, s.frames,
        [](int64_t n) { return std::cos(2.0 * std::numbers::pi * 1000.0 * n / 48000.0); },
        cosine_tolerance));
}

TEST(Install, TheStagedTreeRendersAndDrawsAPatchFromAnywhereAndMovesAsAWhole) {
    const fs::path top = fresh_folder();
    ASSERT_TRUE(install_into(top / "stage")) << read_text(top / "install.log");
    const fs::path prefix = top / "stage" / "opt" / "orvix";
    for (const char* file : {"bin/orvix-render", "bin/orvix-plot", "lib/orvix/orvix~.so",
                             "share/orvix/examples/demo.patch", "share/doc/orvix/README.md"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;

    const fs::path work = fresh_folder();
    write_text(work / "tone.patch", tone_patch);
    const run_result r = run_program((prefix / "bin" / "orvix-render").string(),
                                     {"-q", "--format", "float64", "--plot", "tone.patch"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_tone(work / "tone.wav");
    EXPECT_TRUE(fs::exists(work / "tone.png"));
    const run_result plot = run_program((prefix / "bin" / "orvix-plot").string(),
                                        {"-o", "again.png", "tone.wav"}, work);
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_TRUE(fs::exists(work / "again.png"));

    // Moved: the module, the host library and the demo are found from where
    // the program is now.
    const fs::path moved = top / "moved";
    fs::rename(prefix, moved);
    const run_result demo =
        run_program((moved / "bin" / "orvix-render").string(), {"-q", "-o", "demo.wav"}, work);
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_TRUE(read_sound(work / "demo.wav").ok);

    // Without its demo, a run without PATCH says what it needs and writes nothing.
    fs::remove_all(moved / "share");
    const fs::path empty = fresh_folder();
    const run_result bare = run_program((moved / "bin" / "orvix-render").string(), {}, empty);
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err.rfind("orvix-render: give a PATCH: ", 0), 0u) << bare.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(empty), fs::directory_iterator()), 3)
        << "only the runner's standard streams are in the folder";
}

}  // namespace
}  // namespace runner_test

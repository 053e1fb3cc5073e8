// The thread count a render runs on, seen from the file it writes: a patch
// wide enough to share its depths among threads writes the same samples on
// one thread and on several, and a render without --threads writes what one
// thread writes, also where several would differ.
#include <string>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

// 20 oscillators at each of two depths (numbers alone; a phase from
// phasor~), each set into one channel, and a statement list that follows.
std::string two_depths_patch(const std::string& statements) {
    std::string text =
        "samplerate 44100\nvectorsize 64\nbuffer b 1 0 1 2 3 4 5 6 7\n"
        "new p phasor~ 3\nnew out dac~ 2\n";
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        text += "new c" + n + " orvix~ " + std::to_string(300 + i) + "\n";
        text += "connect p 0 c" + n + " 1\nconnect c" + n + " 0 out 0\n";
    }
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        text += "new a" + n + " orvix~ " + std::to_string(100 + i) + "\n";
        text += "connect a" + n + " 0 out 1\n";
    }
    return text + "dsp on\n" + statements;
}

sound render_with(const fs::path& folder, const std::vector<std::string>& options) {
    std::vector<std::string> args{"-q", "-o", "out.wav"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("patch.txt");
    const run_result r = run_render(args, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_sound(folder / "out.wav");
}

TEST(ThreadCount, AWidePatchWritesTheSameSamplesOnEveryCount) {
    const fs::path folder = fresh_folder();
    write_text(folder / "patch.txt",
               two_depths_patch("render 320\nsend a3 set b 0 8\nsend c4 setall b\nrender 320\n"
                                "send a5 440\nsend c6 0.25\nrender 320\n"));
    const sound one = render_with(folder, {"--threads", "1"});
    ASSERT_TRUE(one.ok);
    ASSERT_EQ(one.frames, 960);
    for (const char* n : {"2", "8"}) {
        SCOPED_TRACE(std::string("--threads ") + n);
        const sound many = render_with(folder, {"--threads", n});
        ASSERT_TRUE(many.ok);
        EXPECT_EQ(many.samples, one.samples);
    }
}

// The requester reads a phase (one depth down), the sharer does not: one
// thread runs the sharer after the requester in chain order, several run
// its depth first, so the changed table is heard a vector apart.
TEST(ThreadCount, WithoutTheOptionARenderIsOneThreads) {
    const fs::path folder = fresh_folder();
    write_text(folder / "patch.txt",
               two_depths_patch("send c0 setall b\nsend a0 setall b\nrender 256\n"
                                "buffer b 1 7 6 5 4\nsend c0 setall b\nrender 256\n"));
    const sound one = render_with(folder, {"--threads", "1"});
    const sound plain = render_with(folder, {});
    ASSERT_TRUE(one.ok && plain.ok);
    EXPECT_EQ(plain.samples, one.samples);
}

}  // namespace
}  // namespace runner_test

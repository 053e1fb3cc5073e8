// The patch file: what can be one, how its length and its log weigh on the
// runner's memory, and which files the output may not replace.
#include <sys/stat.h>

#include <cstdlib>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

// A device or a pipe is no script: reading one could go on forever (and a
// pipe without a writer would block the open itself).
TEST(PatchFile, OnlyARegularFileIsAPatch) {
    const fs::path folder = fresh_folder();
    ASSERT_EQ(mkfifo((folder / "pipe.patch").c_str(), 0644), 0);
    fs::create_directory(folder / "dir.patch");
    const std::string here = fs::canonical(folder).string();
    struct not_a_file {
        std::string patch;
        std::string message;
    };
    const not_a_file cases[] = {
        {"/dev/zero", "orvix-render: cannot read /dev/zero: it is not a regular file\n"},
        {"pipe.patch", "orvix-render: cannot read " + here + "/pipe.patch: it is not a regular file\n"},
        {"dir.patch", "orvix-render: cannot read " + here + "/dir.patch: it is a folder\n"},
    };
    for (const not_a_file& c : cases) {
        SCOPED_TRACE(c.patch);
        const run_result r = run_render({"-o", "out.wav", c.patch}, folder);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(folder / "out.wav"));
    }
}

// The sanitizer keeps freed memory aside for a while; for these runs it must
// give it back, or every run would look as if it grew.
void return_freed_memory_at_once() {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string all = std::string(options ? options : "") + ":quarantine_size_mb=0";
    setenv("ASAN_OPTIONS", all.c_str(), 1);
}

std::string repeated(const std::string& line, int times) {
    std::string text;
    text.reserve(line.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

constexpr long megabyte_kb = 1024;

// Once the whole script was read and split before the first statement: a
// few hundred bytes of memory a line.
TEST(PatchFile, StatementsRunAsTheyAreReadSoMemoryDoesNotGrowWithTheScript) {
    return_freed_memory_at_once();
    const fs::path folder = fresh_folder();
    const std::string start = "new s sig~\nnew out dac~\nconnect s 0 out 0\n";
    write_text(folder / "short.patch", start + "send s 0.5\ndsp on\nrender 64\n");
    write_text(folder / "long.patch",
               start + repeated("send s 0.5\n", 100000) + "dsp on\nrender 64\n");
    const run_result little = run_render({"short.patch"}, folder);
    const run_result much = run_render({"long.patch"}, folder);
    ASSERT_EQ(little.status, 0) << little.err;
    ASSERT_EQ(much.status, 0) << much.err;
    EXPECT_LT(much.max_rss_kb - little.max_rss_kb, 8 * megabyte_kb)
        << "100000 statements took " << much.max_rss_kb << " KB, 6 took " << little.max_rss_kb
        << " KB";
    const sound s = read_sound(folder / "long.wav");
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(channel_near(s, 0, 0, 64, [](int64_t) { return 0.5; }, 0.0));
}

// Once every log line was also kept: 300000 refused setters added 26 MB.
TEST(PatchFile, LogLinesArePrintedAndDropped) {
    return_freed_memory_at_once();
    const fs::path folder = fresh_folder();
    write_text(folder / "refused.patch",
               "new osc orvix~\n" + repeated("attr osc frequency nan\n", 100000));
    write_text(folder / "taken.patch",
               "new osc orvix~\n" + repeated("attr osc frequency 220\n", 100000));
    const run_result refused = run_render({"-q", "refused.patch"}, folder);
    const run_result taken = run_render({"-q", "taken.patch"}, folder);
    ASSERT_EQ(refused.status, 0) << refused.err.substr(0, 200);
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.err,
              "orvix-render: warning: taken.wav holds no frames: no render statement ran\n");
    EXPECT_EQ(refused.err.rfind("refused.patch:2: osc: orvix~: cannot set frequency: number is "
                                "not finite\nrefused.patch:3: osc: ",
                                0),
              0u)
        << refused.err.substr(0, 200);
    // A line for each, and the closing word on the empty output.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 100001);
    EXPECT_LT(refused.max_rss_kb - taken.max_rss_kb, 4 * megabyte_kb)
        << "100000 log lines took " << refused.max_rss_kb - taken.max_rss_kb << " KB";
}

// The output may not replace the patch or a sound file the patch reads, by
// whatever name the output is given, also when it does not exist yet. Each
// case runs twice: the second run must not see a file the first one made.
TEST(PatchFile, TheOutputMayNotReplaceWhatThePatchReads) {
    struct overwrite_case {
        std::vector<std::string> args;
        const char* message;
        const char* reason;
    };
    const overwrite_case cases[] = {
        {{"-o", "in.wav", "p.patch"}, "the output in.wav would overwrite", "not there yet"},
        {{"-o", "./sub/../in.wav", "p.patch"}, "the output ./sub/../in.wav would overwrite",
         "another spelling"},
        {{"-o", "link.wav", "p.patch"}, "the output link.wav would overwrite",
         "a link to where the input will be"},
        {{"-o", "sub/s.wav", "sub/q.patch"}, "the output sub/s.wav would overwrite",
         "the input is found beside its patch"},
        {{"-o", "sub/../sub/pw.wav", "sub/pw.wav"},
         "the output sub/../sub/pw.wav would overwrite the patch", "the patch itself"},
        {{"-o", "lpw.wav", "sub/pw.wav"}, "the output lpw.wav would overwrite the patch",
         "a link to the patch"},
    };
    for (const overwrite_case& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path folder = fresh_folder();
        fs::create_directory(folder / "sub");
        write_text(folder / "p.patch", "buffer w file in.wav\nrender 64\n");
        write_text(folder / "sub" / "q.patch", "buffer w file s.wav\nrender 64\n");
        write_text(folder / "sub" / "pw.wav", "render 64\n");
        fs::create_symlink("in.wav", folder / "link.wav");
        fs::create_symlink("sub/pw.wav", folder / "lpw.wav");
        for (int run = 1; run <= 2; ++run) {
            const run_result r = run_render(c.args, folder);
            EXPECT_EQ(r.status, 2) << "run " << run;
            EXPECT_EQ(r.err.rfind(std::string("orvix-render: ") + c.message, 0), 0u) << r.err;
        }
        EXPECT_FALSE(fs::exists(folder / "in.wav"));
        EXPECT_FALSE(fs::exists(folder / "sub" / "s.wav"));
        EXPECT_EQ(read_text(folder / "sub" / "pw.wav"), "render 64\n");
    }
}

}  // namespace
}  // namespace runner_test

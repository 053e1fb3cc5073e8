// Statements as a user sees them: what they print, how words are read, and
// how a bad statement stops the run.
#include <cmath>
#include <limits>
#include <numbers>

#include "tests/runner/harness.h"

namespace runner_test {
namespace {

// Both streams are compared whole, so a changed line, its place or its line break fails here. A
// refused value is only logged: the run goes on to the end of the script with status 0, unlike the
// bad statements further down, which stop it with status 1.
TEST(Statements, GetAssistAndDblclickPrintAndARefusedValueIsLogged) {
    const fs::path folder = fresh_folder();
    const run_result r = run_render({(patches / "messages.patch").string()}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    // Numbers print with enough digits to read back as the same double: 0.1 comes out as
    // 0.10000000000000001, while 440 gets no padding. A change of print precision fails here even
    // if the stored value is right.
    EXPECT_EQ(r.out,
              "osc frequency 440\n"
              "osc phase 0.10000000000000001\n"
              "osc frequency inf\n"
              "osc buffer wave\n"
              "osc buffer_offset 0\n"
              "osc buffer_sizeinsamps 4\n"
              "(signal/float) Frequency\n"
              "(signal/float) Phase (0-1)\n"
              "(signal) Output\n"
              "\n"
              "view wave\n");
    // The log line names the patch just as it was given on the command line, here with its folder,
    // then the line and the object. The warning about the empty file follows it, once the script
    // has ended.
    EXPECT_EQ(r.err, (patches / "messages.patch").string() +
                         ":7: osc: orvix~: cannot set frequency: number is not finite\n"
                         "orvix-render: warning: messages.wav holds no frames: no render "
                         "statement ran\n");
    // The default output: the patch's name with .wav, in the current folder.
    EXPECT_TRUE(read_sound(folder / "messages.wav").ok);
}

TEST(Statements, CommentsBlanksTabsQuotesAndAtomTypes) {
    const fs::path folder = fresh_folder();
    const run_result r = run_render({(patches / "syntax.patch").string()}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "osc buffer two words\n"
              "osc buffer say \"hi\" \\ back\n"
              "osc buffer 440\n"
              "osc buffer \n"
              "osc buffer 1e3x\n"
              "osc buffer \n");
    // This warning is the whole of standard error, so none of the words in the patch may log
    // anything. It names syntax.wav because no -o was given.
    EXPECT_EQ(r.err,
              "orvix-render: warning: syntax.wav holds no frames: no render statement ran\n");
}

// What a buffer holds: a file's frames, channels and rate; a buffer given in
// the script at the patch's rate; a buffer filled again takes its new shape.
TEST(Statements, GetReadsABuffersFramesChannelsAndRate) {
    // The sound file is copied beside the patch because the script names it without a folder.
    const fs::path folder = fresh_folder();
    fs::copy_file(patches / "at_48k.wav", folder / "at_48k.wav");
    write_text(folder / "shape.patch",
               "samplerate 48000\n"
               "buffer f file at_48k.wav\n"
               "get f frames\nget f channels\nget f samplerate\n"
               "samplerate 22050\n"
               "buffer b 2 1 2 3 4 5 6\n"
               "get b frames\nget b channels\nget b samplerate\n"
               "buffer f 1 0.5\n"
               "get f frames\nget f samplerate\n"
               "get b length\n");
    const run_result r = run_render({"shape.patch"}, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "f frames 64\nf channels 1\nf samplerate 48000\n"
              "b frames 3\nb channels 2\nb samplerate 22050\n"
              "f frames 1\nf samplerate 22050\n");
    // What was printed before the failing statement stays on standard output, and the failed run
    // does not add the warning about a file without frames.
    EXPECT_EQ(r.err, "shape.patch:14: \"b\" has no attribute \"length\"\n");
}

// How words are typed, seen through what the runner does with them: samples
// must be numbers (bufplay~ plays them back exactly), indexes integers.
TEST(Statements, WordsBecomeIntegersFloatsOrSymbols) {
    const fs::path folder = fresh_folder();
    // Twelve words follow the channel count, and `render 12` plays each of them once, so frame n
    // of the file is word n. Adding a word means changing the render length, `expected` and the
    // loop bound together.
    write_text(folder / "numbers.patch",
               "buffer w 1 1e3 .5 5. +2 -0 inf -inf nan 2147483648 -2.5E-1 1e400 007\n"
               "new p bufplay~ w\nnew out dac~\nconnect p 0 out 0\ndsp on\nrender 12\n");
    const run_result r = run_render({"--format", "float64", "numbers.patch"}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    const sound s = read_sound(folder / "numbers.wav");
    ASSERT_TRUE(s.ok);
    const double inf = std::numeric_limits<double>::infinity();
    // 1e400 is too large for a double and becomes inf, 007 is decimal 7, and 2147483648, one past
    // the 32-bit integers, is still exact as a double. The 0 at index 7 only holds the place of
    // nan and is not compared. The sign of -0 is not checked either, as -0.0 equals 0.
    const double expected[] = {1000, 0.5, 5, 2, 0, inf, -inf, 0, 2147483648.0, -0.25, inf, 7};
    for (int n = 0; n < 12; ++n) {
        // NaN is unequal to everything, itself included, so this sample needs its own test.
        if (n == 7) {
            EXPECT_TRUE(std::isnan(s.at(n, 0))) << "sample 7";
            continue;
        }
        EXPECT_EQ(s.at(n, 0), expected[n]) << "sample " << n;
    }

    struct word_case {
        const char* statement;  // after the prelude of a buffer and a sig~
        const char* message;    // the start of the text after "w.patch:3: "
        const char* reason;
    };
    // The connect rows tell the types apart by which message comes. An integer gets as far as the
    // outlet lookup and fails with "has no outlet"; a float is turned away before that with "must
    // be a whole number". So 2147483647 and 2147483648 fail differently, though "s" has neither
    // outlet.
    const word_case cases[] = {
        {"buffer w 1 infinity", "sample 1 is not a number: \"infinity\"", "only inf is infinite"},
        {"buffer w 1 NaN", "sample 1 is not a number", "nan in lower case only"},
        {"buffer w 1 0x10", "sample 1 is not a number", "no hexadecimal"},
        {"buffer w 1 1e", "sample 1 is not a number", "an exponent needs digits"},
        {"buffer w 1 1,5", "sample 1 is not a number", "a comma is no point"},
        {"buffer w 1 --1", "sample 1 is not a number", "one sign at most"},
        {"buffer w 1 .", "sample 1 is not a number", "a point alone"},
        {"buffer w 1 \"5\"", "sample 1 is not a number: \"5\"", "a quoted number is a symbol"},
        {"connect s 2147483647 out 0", "\"s\" has no outlet 2147483647",
         "the largest 32-bit integer"},
        {"connect s 2147483648 out 0", "OUTLET must be a whole number from 0, not \"2147483648\"",
         "past 32-bit range: a float"},
        {"connect s 0.0 out 0", "OUTLET must be a whole number from 0, not \"0.0\"",
         "a point makes a float"},
        {"connect s +1 out 0", "\"s\" has no outlet 1", "a plus sign is allowed"},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.reason);
        write_text(folder / "w.patch",
                   std::string("new s sig~\nnew out dac~\n") + c.statement + "\n");
        const run_result bad = run_render({"w.patch"}, folder);
        EXPECT_EQ(bad.status, 1);
        // `rfind` with position 0 can match only at the start, so this means "begins with". It
        // lets a row give just the first part of a message.
        EXPECT_EQ(bad.err.rfind(std::string("w.patch:3: ") + c.message, 0), 0u) << bad.err;
    }
}

TEST(Statements, ARateNoFileCanHoldFailsAtItsStatement) {
    const fs::path folder = fresh_folder();
    write_text(folder / "slow.patch", "# far below one hertz\nsamplerate 0.3\nrender 64\n");
    const run_result r = run_render({"slow.patch"}, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("slow.patch:2: the sample rate must be a number from 1", 0), 0u)
        << r.err;
    // A run that fails before any audio still leaves a readable file, and the refused rate leaves
    // no trace in it.
    const sound s = read_sound(folder / "slow.wav");
    ASSERT_TRUE(s.ok) << "the file is written at the default rate";
    EXPECT_EQ(s.samplerate, 44100);
    EXPECT_EQ(s.frames, 0);
}

// Files from other editors: CR LF line ends and a UTF-8 byte-order mark.
TEST(Statements, WindowsLineEndsAreRead) {
    const fs::path folder = fresh_folder();
    // The bytes of the mark can stand directly before "new" only because n is no hexadecimal
    // digit. A first word starting with a to f, such as "buffer" or "connect", would be taken into
    // the \xBF escape; split the literal there if the first statement changes.
    write_text(folder / "crlf.patch", "\xEF\xBB\xBFnew s sig~ 0.5\r\nnew out dac~\r\n"
                                      "connect s 0 out 0\r\ndsp on\r\nrender 64\r\n");
    const run_result r = run_render({"crlf.patch"}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    const sound s = read_sound(folder / "crlf.wav");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.samplerate, 44100);
    // 0.5 is exact in float32 too, so the default format can be compared with no tolerance. A
    // carriage return left on the word would have kept it from being a number.
    EXPECT_TRUE(channel_near(s, 0, 0, 64, [](int64_t) { return 0.5; }, 0.0));
}

// Every bad statement stops the run with status 1 and "PATCH:LINE: text";
// the file keeps the 64 frames rendered before it and stays valid.
struct bad_case {
    const char* statements;  // from line 8 on; the bad one is on `line`
    // Counted from the top of the patch, past the seven lines of the prelude. A row whose first
    // statement is good fails further down: the cycle at 9, on its second connect, and the change
    // of rate at 10, on the render, since `samplerate` and `dsp on` themselves are accepted.
    int line;
    const char* message;     // the text after "bad.patch:LINE: ", or its start
    const char* reason;
};

// Lines 1 to 7: 64 frames of a 440 Hz cosine.
constexpr const char* prelude =
    "samplerate 48000\n"
    "new osc orvix~ 440\n"
    "new other orvix~ 220\n"
    "new out dac~\n"
    "connect osc 0 out 0\n"
    "dsp on\n"
    "render 64\n";

// The rows lean on the prelude: the names osc, other and out, audio running at 48000 Hz, and 64
// frames already written. The row that loads bad.patch as a sound names the script itself, a file
// that exists but holds text, so it must match the name the test writes. Messages that would go on
// with more detail are cut short, as only their start is compared.
const bad_case bad_cases[] = {
    {"frobnicate 1", 8, "unknown statement \"frobnicate\"", "unknown statement"},
    {"send nobody 1", 8, "no object or buffer is named \"nobody\"", "unknown object"},
    {"free nobody", 8, "no object or buffer is named \"nobody\"", "free of an unknown name"},
    {"connect osc 0 out", 8, "wrong number of words: expected \"connect A OUTLET B INLET\"",
     "too few words"},
    {"get osc frequency now", 8, "wrong number of words: expected \"get NAME ATTRIBUTE\"",
     "too many words"},
    {"vectorsize big", 8, "the vector size must be a whole number from 1 to 4096, not \"big\"",
     "a word of the wrong type"},
    {"vectorsize 8192", 8, "the vector size must be a whole number from 1 to 4096",
     "a number out of range"},
    {"samplerate 0", 8, "the sample rate must be a number from 1 to 2147483647 (Hz), not \"0\"",
     "a rate of 0"},
    {"samplerate 0.4", 8, "the sample rate must be a number from 1", "a rate no file can hold"},
    {"samplerate 1e308", 8, "the sample rate must be a number from 1", "a rate past the range"},
    {"connect osc zero out 0", 8, "OUTLET must be a whole number from 0, not \"zero\"",
     "an outlet that is not a number"},
    {"new x nosuch~", 8, "unknown class \"nosuch~\"", "unknown class"},
    {"new osc sig~", 8, "the name \"osc\" is taken", "a name used twice"},
    {"new d dac~ 0", 8, "dac~ takes one channel count", "bad creation atoms of dac~"},
    {"new p bufplay~ 3", 8, "bufplay~ takes a buffer name", "bad creation atoms of bufplay~"},
    {"new v sig~ high", 8, "sig~ takes one number", "bad creation atoms of sig~"},
    {"new m *~ 1 2", 8, "*~ takes one number", "bad creation atoms of *~"},
    {"new a +~ x", 8, "+~ takes one number", "bad creation atoms of +~"},
    {"new r phasor~ fast", 8, "phasor~ takes one number", "bad creation atoms of phasor~"},
    {"new e line~ 0", 8, "line~ takes no arguments", "bad creation atoms of line~"},
    {"connect osc 1 out 0", 8, "\"osc\" has no outlet 1 (it has 1)", "no such outlet"},
    {"connect osc 0 out 1", 8, "\"out\" has no inlet 1 (it has 1)", "no such inlet"},
    {"connect osc 0 other 1\nconnect other 0 osc 0", 9,
     "connecting \"other\" to \"osc\" makes a cycle", "a cycle through two objects"},
    {"connect osc 0 osc 1", 8, "connecting \"osc\" to \"osc\" makes a cycle", "a loop onto itself"},
    {"disconnect osc 0 other 0", 8, "cannot disconnect \"osc\" from \"other\"",
     "no such connection"},
    {"send osc nonsense", 8, "cannot send \"nonsense\" to \"osc\"", "a message not understood"},
    {"send osc 1 2", 8, "cannot send \"list\" to \"osc\"", "a list to an object without one"},
    {"attr osc nothing 1", 8, "cannot set \"nothing\" of \"osc\"", "unknown attribute"},
    {"get osc nothing", 8, "\"osc\" has no attribute \"nothing\"", "get of an unknown attribute"},
    {"assist osc middle 0", 8, "expected inlet or outlet, not \"middle\"", "bad assist kind"},
    {"dsp maybe", 8, "expected on or off, not \"maybe\"", "bad dsp state"},
    {"buffer w file missing.wav", 8, "cannot read ", "a sound file that is not there"},
    {"buffer w file bad.patch", 8, "cannot read ", "a file that is not a sound file"},
    {"buffer w 2 1 2 3", 8, "3 samples do not divide into 2 channels",
     "samples that do not divide by the channels"},
    {"buffer w 1 0.5 loud", 8, "sample 2 is not a number: \"loud\"", "a sample that is a word"},
    {"buffer osc 1 0", 8, "\"osc\" is an object, not a buffer", "a buffer named as an object"},
    {"new x \"dac~", 8, "a quoted word has no closing quote", "an open quote"},
    {"new x \"dac~\"2", 8, "a closing quote must end its word", "text after a closing quote"},
    {"new x da\"c~", 8, "a quote inside a word; quote the whole word", "a quote inside a word"},
    {"buffer \"a\\tb\" 1", 8, "a backslash in quotes escapes only", "an unknown escape"},
    {"render 2 parsecs", 8, "wrong number of words: expected \"render DURATION\"",
     "a duration in two words"},
    {"render 5parsecs", 8, "DURATION must be N samples, Nms or Ns", "a duration with a bad unit"},
    {"render 1.5", 8, "DURATION must be N samples, Nms or Ns", "a fraction of a sample"},
    {"render -1s", 8, "DURATION must be N samples, Nms or Ns", "a negative duration"},
    // 8 GB of float32 samples: a .wav counts its data in 32 bits.
    {"render 2000000000", 8, "the output file cannot hold 2000000000 more frames",
     "more than a .wav can hold"},
    {"render 3000000000", 8, "the output file cannot hold 3000000000 more frames",
     "a count of samples past 32-bit range is still a count"},
    {"render 30h", 8, "DURATION must be N samples, Nms or Ns", "an hour is not a unit"},
    {"samplerate 44100\ndsp on\nrender 64", 10,
     "audio runs at 44100 Hz but the file is at 48000 Hz",
     "audio at another rate than the file's"},
};

TEST(Statements, EveryKindOfBadStatementStopsTheRunAndKeepsTheFileValid) {
    for (const bad_case& c : bad_cases) {
        SCOPED_TRACE(c.reason);
        const fs::path folder = fresh_folder();
        // The extra render shows that the run really stopped: had it gone on after the bad
        // statement, the file would hold 128 frames instead of 64.
        write_text(folder / "bad.patch", std::string(prelude) + c.statements + "\nrender 64\n");
        const run_result r = run_render({"-o", "out.wav", "bad.patch"}, folder);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string prefix = "bad.patch:" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.err.rfind(prefix + c.message, 0), 0u) << r.err;
        // The first line break must be the last character, so there is one message and nothing
        // after it. With empty text both sides would be npos; the prefix check above is what
        // demands a message.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;

        const sound s = read_sound(folder / "out.wav");
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.frames, 64);
        // The tolerance covers the oscillator's table interpolation and the rounding to float32,
        // the default format.
        EXPECT_TRUE(channel_near(
            s, 0, 0, s.frames,
            [](int64_t n) { return std::cos(2.0 * std::numbers::pi * 440.0 * n / 48000.0); },
            1e-6));
    }
}

// A selection that gives no table says so in one line, when the chain needs
// the table, once per request; --strict fails the statement that made the
// chain need it. A patch may create the object before its buffer.
TEST(Statements, ASelectionThatFallsBackSaysWhyOnceAndStrictFailsIt) {
    struct fall_back_case {
        const char* reason;
        const char* script;
        const char* line;  // the log line, or "" for none
        // A line number in the patch; these scripts have no prelude, so they count from 1.
        int at;            // the statement it comes at
    };
    // The line comes where the chain first needs the table. In the first case that is `dsp on` at
    // 5, not the creation at 1, and the second `dsp on` stays silent. In the last case audio
    // already runs, so the `send` at 6 is named rather than the rebuild at 7. A buffer made before
    // `dsp on` is in time, whatever the order of creation.
    const fall_back_case cases[] = {
        {"no such buffer",
         "new osc orvix~ @buffer nosuch\nnew out dac~\nconnect osc 0 out 0\nget osc buffer\n"
         "dsp on\ndsp on\n",
         "osc: orvix~: no buffer named \"nosuch\": playing the cosine", 5},
        {"the buffer made after the object",
         "new osc orvix~ @buffer late\nbuffer late 1 0.5 1\nnew out dac~\nconnect osc 0 out 0\n"
         "dsp on\n",
         "", 0},
        {"a window past the data, asked for while audio runs",
         "buffer w 1 0 1 2 3\nnew osc orvix~\nnew out dac~\nconnect osc 0 out 0\ndsp on\n"
         "send osc set w 9 4\ndsp on\n",
         "osc: orvix~: buffer \"w\": window starts at sample 9 of 4: playing the cosine", 6},
    };
    for (const fall_back_case& c : cases) {
        for (bool strict : {false, true}) {
            SCOPED_TRACE(std::string(c.reason) + (strict ? ", --strict" : ""));
            const fs::path folder = fresh_folder();
            // The render keeps the warning about a file without frames out of standard error,
            // which is compared exactly below.
            write_text(folder / "t.patch", std::string(c.script) + "render 64\n");
            std::vector<std::string> args{"-q", "-o", "out.wav", "t.patch"};
            if (strict) args.insert(args.begin(), "--strict");
            const run_result r = run_render(args, folder);
            // An empty line marks a selection that finds its table. This holds for both values of
            // `strict`: with no fallback, --strict has nothing to fail.
            if (c.line[0] == '\0') {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                continue;
            }
            const std::string logged = "t.patch:" + std::to_string(c.at) + ": " + c.line + "\n";
            if (!strict) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, logged) << "one line, whatever the rebuilds";
            } else {
                EXPECT_EQ(r.status, 1);
                // Under --strict the log line still comes first, and a second message then blames
                // the same statement.
                EXPECT_EQ(r.err.rfind(logged, 0), 0u) << r.err;
                EXPECT_NE(r.err.find("t.patch:" + std::to_string(c.at) + ": --strict"),
                          std::string::npos)
                    << r.err;
            }
            // The reason text doubles as the key for this check, so rewording it in the table
            // would silently skip the check. The script of that row is the only one with a `get`.
            // The conversion to std::string makes this compare the text, not two pointers.
            if (std::string(c.reason) == "no such buffer" && !strict) {
                EXPECT_EQ(r.out, "osc buffer nosuch\n") << "the name asked for reads back";
            }
        }
    }
}

}  // namespace
}  // namespace runner_test

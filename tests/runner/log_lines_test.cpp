// Log lines that point at the statement and the object that caused them, and
// --strict, which makes them fail their statement.
#include "runner/log_lines.h"
#include "tests/runner/harness.h"

namespace runner_test {
namespace {

// One statement that makes an object log an error without failing by itself. Both tests below run
// the same table: without --strict the exit status is 0, with it 1.
struct log_case {
    const char* statement;  // line 3, after "new osc orvix~" and "buffer w 1 0 1 0 -1"
    const char* line;       // what the object logs, after "t.patch:3: "
};

// The strings in line leave out the position, since the tests put it in front. The last case has
// two statements: the new succeeds and the send after the newline logs, so its position is one
// line further down.
const log_case log_cases[] = {
    {"new other orvix~ 220 @frequencyy 440", "other: orvix~: no attribute named frequencyy"},
    {"attr osc frequency inf", "osc: orvix~: cannot set frequency: number is not finite"},
    {"attr osc buffer_sizeinsamps 3", "osc: orvix~: wavetable size must be a power of two"},
    {"new sized orvix~ w @buffer_sizeinsamps 5",
     "sized: orvix~: wavetable size must be a power of two"},
    {"new \"my env\" line~\nsend \"my env\" 1 nan",
     "my env: line~: TARGET and TIME_MS must be finite numbers"},
};

std::string script_for(const log_case& c) {
    return std::string("new osc orvix~\nbuffer w 1 0 1 0 -1\n") + c.statement +
           "\nget osc frequency\nrender 64\n";
}

TEST(LogLines, CarryThePatchPositionAndTheObjectsName) {
    for (const log_case& c : log_cases) {
        SCOPED_TRACE(c.statement);
        const fs::path folder = fresh_folder();
        write_text(folder / "t.patch", script_for(c));
        const run_result r = run_render({"-o", "out.wav", "t.patch"}, folder);
        EXPECT_EQ(r.status, 0);
        const int line = std::string(c.statement).find('\n') == std::string::npos ? 3 : 4;
        // Audio never ran: the output's silence is said too.
        EXPECT_EQ(r.err, "t.patch:" + std::to_string(line) + ": " + c.line +
                             "\norvix-render: warning: out.wav is silent (every sample is 0): no "
                             "\"dsp on\" turned audio on\n");
        // With position 0, rfind can match at the start and nowhere else, so this is a prefix
        // test. The text comes from the get placed after the logging statement.
        EXPECT_EQ(r.out.rfind("osc frequency ", 0), 0u) << "the run goes on";
    }
}

TEST(LogLines, StrictMakesThemFailTheirStatement) {
    for (const log_case& c : log_cases) {
        SCOPED_TRACE(c.statement);
        const fs::path folder = fresh_folder();
        write_text(folder / "t.patch", script_for(c));
        const run_result r = run_render({"--strict", "-o", "out.wav", "t.patch"}, folder);
        EXPECT_EQ(r.status, 1);
        const std::string at =
            "t.patch:" +
            std::to_string(std::string(c.statement).find('\n') == std::string::npos ? 3 : 4) +
            ": ";
        // The object's own line comes first, then the --strict line with the same position.
        // Together they make the two lines counted next, so there is no warning about silence
        // here.
        EXPECT_EQ(r.err.rfind(at + c.line + "\n" + at + "--strict: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.out, "") << "the run stops there";
        const sound s = read_sound(folder / "out.wav");
        ASSERT_TRUE(s.ok);
        // The output is still a readable file, but it holds no frames because the run stopped
        // before the script's render 64.
        EXPECT_EQ(s.frames, 0);
    }
    // Without an error, --strict changes nothing.
    const fs::path folder = fresh_folder();
    write_text(folder / "fine.patch",
               "new osc orvix~ 220\nattr osc frequency 440\nnew out dac~\nconnect osc 0 out 0\n"
               "dsp on\nrender 64\n");
    const run_result fine = run_render({"--strict", "fine.patch"}, folder);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.err, "");
}

// "test.tick~" logs from its audio routine once a vector.
struct tick {
    // Stays the first member: tick_free casts the address of the whole object straight to
    // signal_object*.
    signal_object header;
    // Counts the vectors performed. tick_new does not set it, so the first line reading "vector 0"
    // relies on object_alloc handing out zeroed memory.
    int64_t vectors;
};
// Filled in by the test before the script creates an object; tick_new needs it because its
// arguments do not include the class.
host_class* tick_class = nullptr;

// Writes silence to its one outlet and logs the count before raising it, so the first two vectors
// log 0 and 1.
void tick_perform(void* self, dsp_chain*, double**, int32_t, double** outs, int32_t, int32_t count,
                  int64_t, void*) {
    tick* x = static_cast<tick*>(self);
    for (int32_t i = 0; i < count; ++i) outs[0][i] = 0.0;
    object_error(x, "vector %lld", static_cast<long long>(x->vectors++));
}

void tick_dsp64(void* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, tick_perform, 0, nullptr);
}

// No signal inlets and one signal outlet: outs[0] in tick_perform, and what "connect clock 0 out
// 0" joins to the dac~.
void* tick_new(symbol*, int64_t, atom*) {
    tick* x = static_cast<tick*>(object_alloc(tick_class));
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    return x;
}

void tick_free(void* x) { z_dsp_free(static_cast<signal_object*>(x)); }

// Lines logged on the audio thread reach the main thread when the vectors
// are done, and still carry the render's line and the object's name.
TEST(LogLines, AudioThreadLinesCarryTheRendersLine) {
    // With vectors of 32 samples, "render 64" runs two of them, hence the two lines expected at
    // the end.
    start_runner_host(48000.0, 32);
    tick_class = class_new("test.tick~", reinterpret_cast<method>(tick_new),
                           reinterpret_cast<method>(tick_free), sizeof(tick), nullptr,
                           TYPE_ANY_LIST, TYPE_NONE);
    class_addmethod(tick_class, reinterpret_cast<method>(tick_dsp64), "dsp64", TYPE_HOST_ONLY,
                    TYPE_NONE);
    class_dspinit(tick_class);
    class_register(common_symbols_gettable()->patch, tick_class);

    const fs::path folder = fresh_folder();
    std::string error;
    sound_writer_ptr output = sound_writer_open((folder / "out.wav").string(), 48000.0, 1,
                                                sample_format::float32, &error);
    ASSERT_TRUE(output) << error;
    patch p{};
    p.path = "a.patch";
    p.output = output.get();
    p.output_channels = 1;
    p.output_rate = 48000.0;
    p.render_progress = progress_make(true);
    log_lines_attach(&p);

    const char* const lines[] = {"new clock test.tick~", "new out dac~", "connect clock 0 out 0",
                                 "dsp on", "", "", "render 64"};
    testing::internal::CaptureStderr();
    int32_t number = 1;
    for (const char* text : lines) {
        // The number goes up for blank lines too, before they are skipped, as positions in a patch
        // file do.
        const script_line line = script_parse_line(number++, text);
        if (line.words.empty()) continue;
        ASSERT_TRUE(statement_run(&p, line, &error)) << error;
        // The patch's line is cleared after the idle and not before it, so a log line handed over
        // during the idle can still carry this statement's number.
        host_idle();
        p.line = 0;
    }
    patch_teardown(&p);
    host_quit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "a.patch:7: clock: test.tick~: vector 0\na.patch:7: clock: test.tick~: vector 1\n");
    // The patch held just a raw pointer to the writer, so the writer is finished after the patch
    // is torn down.
    ASSERT_TRUE(sound_writer_finish(std::move(output), &error)) << error;
}

}  // namespace
}  // namespace runner_test

// The runner's hand-over between the main thread and the audio thread, run
// as a user would: in the ThreadSanitizer build a data race makes the runner
// report on standard error and fail.
#include "tests/runner/harness.h"

namespace runner_test {
namespace {

TEST(RenderThreads, PatchesThatChangeThingsWhileTheChainRunsRenderCleanly) {
    for (const fs::path& patch :
         {patches / "busy.patch", examples / "demo.patch", examples / "modulation.patch",
          examples / "fm.patch", examples / "envelope.patch", examples / "sampler.patch"}) {
        SCOPED_TRACE(patch.string());
        const fs::path folder = fresh_folder();
        const run_result r = run_render({"-q", "-o", "out.wav", patch.string()}, folder);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_sound(folder / "out.wav").ok);
    }
}

}  // namespace
}  // namespace runner_test

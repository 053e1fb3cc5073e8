// The soak's checks and figures.
#include "soak/soak_check.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

// Judges a finished soak run. The frames played after the last statement are added to the record,
// the runner renders that record to a second sound file, and the two files are compared sample by
// sample outside the stretches of uncertain timing; the log lines are compared as well. These
// results join the counters the caller collected in soak_run, and the verdicts are printed with
// their figures. The order matters: the render reads the completed record, and both comparisons
// read what the render wrote.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Filled by compare(). Lengths and compared_frames count frames, while the counters below them
// count single samples, so one bad frame on four channels can add four.
struct sound_comparison {
    // Stays false when either file fails to open or the channel counts differ. The zeros elsewhere
    // then mean nothing was looked at, which is why the output and replay checks both test this
    // first.
    bool opened = false;
    int64_t played_frames = 0;
    int64_t replay_frames = 0;
    int64_t compared_frames = 0;
    int64_t differing = 0;       // samples that differ
    int64_t first_differing = -1;  // frame
    int64_t not_finite = 0;
    int64_t past_bound = 0;
    double largest = 0.0;        // magnitude of a played sample
};

// Frames the replay need not match: from a statement that met a buffer, and
// may so be heard a vector or a buffer off from where the record puts it, to
// the next chain build that met none, which restarts every phase.
struct frame_span {
    int64_t from;
    int64_t to;  // -1: to the end
};

// Merges the overlaps into disjoint spans in increasing order, which span_cursor relies on. Both
// input lists must already be sorted by frame. With clean builds at 80, 100 and 250, overlaps at
// 100 and 200 give the single span 100 to 250.
std::vector<frame_span> uncertain_spans(const soak_run& run) {
    std::vector<frame_span> spans;
    for (int64_t at : run.overlap_frames) {
        // An overlap inside the last span adds nothing, and an open-ended span swallows all later
        // ones. One exactly at the span's end starts a new span, because the end is exclusive.
        if (!spans.empty() && (spans.back().to < 0 || at < spans.back().to)) continue;
        // upper_bound finds a build strictly after the overlap, so a build at the same frame does
        // not close the span.
        const auto next = std::upper_bound(run.clean_chain_builds.begin(),
                                           run.clean_chain_builds.end(), at);
        spans.push_back({at, next == run.clean_chain_builds.end() ? -1 : *next});
    }
    return spans;
}

// Whether frames, asked in increasing order, lie in a span.
struct span_cursor {
    // Held by reference, so the vector must outlive the cursor.
    const std::vector<frame_span>& spans;
    size_t at = 0;
    // The cursor moves only forward, so a whole pass costs one walk over the spans. Asking for an
    // earlier frame after a later one could miss a span already passed. Spans are half open: for
    // 100 to 250, frame 249 is uncertain and frame 250 is compared again.
    bool uncertain(int64_t frame) {
        while (at < spans.size() && spans[at].to >= 0 && frame >= spans[at].to) ++at;
        return at < spans.size() && frame >= spans[at].from;
    }
};

// Played against replayed, chunk by chunk, outside the spans; every played
// sample against the bound.
sound_comparison compare(const fs::path& played, const fs::path& replay, double bound,
                         const std::vector<frame_span>& spans) {
    sound_comparison c;
    SF_INFO a_info{}, b_info{};
    SNDFILE* a = sf_open(played.c_str(), SFM_READ, &a_info);
    SNDFILE* b = sf_open(replay.c_str(), SFM_READ, &b_info);
    if (a && b && a_info.channels == b_info.channels) {
        c.opened = true;
        c.played_frames = a_info.frames;
        c.replay_frames = b_info.frames;
        const int channels = a_info.channels;
        constexpr sf_count_t chunk = 65536;
        // Sized in samples, as libsndfile's readf calls count frames and write one float per
        // channel for each.
        std::vector<float> x(static_cast<size_t>(chunk * channels));
        std::vector<float> y(x.size());
        span_cursor cursor{spans};
        for (int64_t frame = 0;;) {
            const sf_count_t got_a = sf_readf_float(a, x.data(), chunk);
            const sf_count_t got_b = sf_readf_float(b, y.data(), chunk);
            // Only frames present in both files are walked, so the loop ends with the shorter one.
            // A difference in length is left to the frame counts, which replay_ok compares.
            const sf_count_t got = std::min(got_a, got_b);
            if (got <= 0) break;
            for (sf_count_t n = 0; n < got; ++n) {
                const bool compared = !cursor.uncertain(frame + n);
                if (compared) ++c.compared_frames;
                for (int ch = 0; ch < channels; ++ch) {
                    const auto i = static_cast<size_t>(n * channels + ch);
                    const double v = x[i];
                    // A NaN is counted here alone, since it compares false with the bound and with
                    // the largest so far. An infinity is counted here and past the bound, and
                    // becomes the largest magnitude.
                    if (!std::isfinite(v)) ++c.not_finite;
                    if (std::fabs(v) > bound) ++c.past_bound;
                    if (std::fabs(v) > c.largest) c.largest = std::fabs(v);
                    // Equality is exact, with no tolerance. The increment runs only for a
                    // differing sample, so the frame is stored at the first one and kept. A NaN
                    // differs even from another NaN.
                    if (compared && x[i] != y[i] && c.differing++ == 0)
                        c.first_differing = frame + n;
                }
            }
            frame += got;
        }
    }
    if (a) sf_close(a);
    if (b) sf_close(b);
    return c;
}

// Joins the runner's exit with the outcome of compare_log().
struct replay_result {
    // The runner's exit code, or -1 when it could not be started or did not exit normally, for
    // instance when a signal ended it.
    int status = -1;
    int64_t log_lines = 0;      // the objects' lines on its standard error
    int64_t lines_differ = 0;   // of those, the ones that are not the line logged while playing
    std::string first_differing;
};

// The objects' lines of the replay ("RECORD:LINE: NAME: CLASS: text", not the
// runner's own "orvix-render: ...") against those logged while playing
// ("CLASS: text"), in order.
void compare_log(const fs::path& replayed, const fs::path& played, replay_result* r) {
    // Lines are paired by position with no attempt to realign, so one extra line in the replay
    // also shifts the pairs after it.
    std::ifstream in(replayed);
    std::ifstream live(played);
    std::string want;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("orvix-render: ")) continue;
        ++r->log_lines;
        const bool had = static_cast<bool>(std::getline(live, want));
        // The replayed line carries a longer prefix, so only its tail is matched: "r:12: o5:
        // orvix~: text" ends with ": orvix~: text" and agrees with the live line "orvix~: text". A
        // replayed line with no live partner counts as different.
        if (!had || !line.ends_with(": " + want)) {
            if (r->lines_differ++ == 0) r->first_differing = line;
        }
    }
    // Live lines left over were never reached by the replay. They add to lines_differ but not to
    // log_lines, which counts replayed lines only.
    while (std::getline(live, want)) {
        if (r->lines_differ++ == 0) r->first_differing = "(while playing) " + want;
    }
}

// orvix-render -q -o REPLAY RECORD, its standard error in a file beside them.
replay_result replay(const fs::path& runner, const fs::path& record, const fs::path& output) {
    // Blocks until the runner has ended. The output's folder must already hold played.log, as the
    // comparison at the end reads it from there.
    replay_result r;
    const fs::path err = output.parent_path() / "replay.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as descriptor 2, truncating what an earlier replay left, so old lines
    // cannot be mixed into the comparison.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {runner.string(), "-q", "-o", output.string(),
                                      record.string()};
    std::vector<char*> argv;
    // argv points into the strings of words, so that vector must not change or go away before the
    // spawn.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting here also guarantees that the runner has finished writing its log and sound file
        // before either is read.
        waitpid(child, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    compare_log(err, output.parent_path() / "played.log", &r);
    return r;
}

// The capitals make a failed check stand out among the printed figures.
const char* yes(bool held) { return held ? "yes" : "NO"; }

struct resident_figures {
    int64_t first = 0, last = 0, smallest = 0, largest = 0;
};

// From the first sample on: the figures after start-up.
resident_figures resident(const std::vector<int64_t>& samples) {
    // An empty list leaves every figure at zero. Otherwise first is the earliest sample, not the
    // smallest, and growth is measured from it.
    resident_figures f;
    if (samples.empty()) return f;
    f.first = samples.front();
    f.last = samples.back();
    f.smallest = *std::min_element(samples.begin(), samples.end());
    f.largest = *std::max_element(samples.begin(), samples.end());
    return f;
}

}  // namespace

int64_t soak_read_dry_count(const fs::path& report) {
    // Polls for about five seconds, 500 tries 10 ms apart. The file is reopened on each try,
    // because it may not exist or hold a number yet. The -1 on giving up is not zero, so a missing
    // report fails the device check.
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream in(report);
        int64_t dry = -1;
        if (in >> dry) return dry;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Call it once per record: a second call would append the closing render statement again.
bool soak_check(const soak_run& run, const fs::path& folder, const fs::path& runner) {
    const fs::path played = folder / "played.wav";
    const fs::path record = folder / "record.patch";
    const fs::path replayed = folder / "replay.wav";
    {
        // The record stops at its last statement, but playing went on. With 441000 frames played
        // and 440000 recorded, "render 1000" is appended. The temporary stream closes at the end
        // of its statement, so the line is in the file before the runner reads it.
        SF_INFO info{};
        SNDFILE* file = sf_open(played.c_str(), SFM_READ, &info);
        const int64_t frames = file ? info.frames : 0;
        if (file) sf_close(file);
        if (frames > run.recorded_frames)
            std::ofstream(record, std::ios::app) << "render " << frames - run.recorded_frames << "\n";
    }
    const replay_result r = replay(runner, record, replayed);
    const std::vector<frame_span> spans = uncertain_spans(run);
    // The bound is widened by a millionth, 3.0 becoming 3.000003, so that a rounding error at the
    // limit is not counted. The figure printed later is the bound without this margin.
    const sound_comparison c = compare(played, replayed, run.bound * (1.0 + 1e-6), spans);
    const int64_t compared = c.compared_frames;
    const resident_figures rss = resident(run.resident_kb);
    // The time one buffer lasts: 512 frames at 44100 Hz are about 11.61 ms, so computing one must
    // take less than that.
    const double buffer_ms = 1000.0 * static_cast<double>(run.buffer_frames) / soak_samplerate;
    const soak_counts& n = run.counts;

    // A sanitized build is excused only from the time limit on a buffer; under-runs, dry spells,
    // lost frames and write errors still fail it.
    const bool device_ok = run.underruns == 0 && run.dry == 0 && run.frames_lost == 0 &&
                           run.write_error.empty() &&
                           (run.sanitized ||
                            run.longest_buffer_ns < static_cast<int64_t>(buffer_ms * 1e6));
    const bool output_ok = c.opened && c.not_finite == 0 && c.past_bound == 0;
    // Resident memory may settle in the first seconds; past them it must not grow.
    constexpr int64_t resident_slack_kb = 4096;
    // Live bytes must match exactly, so ending with fewer fails as well. Resident memory is judged
    // by its peak over the first sample, not by where it ends.
    const bool memory_ok = run.live_bytes_end == run.live_bytes_start &&
                           rss.largest - rss.first <= resident_slack_kb;
    // Every selection sent is prepared and published once (no buffer is ever
    // busy, no memory refused), and then taken, replaced by a newer one, or
    // bound by a chain build itself.
    const auto requests_sent = static_cast<uint64_t>(n.selections + n.refreshes);
    // With 300 selections and 200 refreshes, 500 must be published, and taken, replaced and
    // dropped must add up to 500 too.
    const bool requests_ok = run.published == requests_sent &&
                             run.published == run.taken + run.replaced + run.dropped;
    const bool statements_ok = run.failed == 0 && requests_ok;
    // Differences inside the uncertain spans are not in c.differing, but the total lengths must
    // still agree exactly.
    const bool replay_ok = r.status == 0 && c.opened && c.differing == 0 &&
                           c.played_frames == c.replay_frames;
    const bool log_ok = r.log_lines == run.log_lines && r.lines_differ == 0;

    std::printf("soak: %.0f s, %lld frames played at %.0f Hz on %d channels; %d instances of "
                "orvix~ in five routines\n",
                run.seconds, static_cast<long long>(c.played_frames), soak_samplerate,
                soak_channels, run.instances);
    std::printf("statements: %lld sent, %lld failed, %lld heard at once overlapped a buffer: %lld buffer "
                "writes, %lld frees, %lld selections, %lld refreshes, %lld frequencies, %lld "
                "phases, %lld resets, %lld chain builds, %lld vector sizes\n",
                static_cast<long long>(run.statements), static_cast<long long>(run.failed),
                static_cast<long long>(run.overlap_frames.size()), static_cast<long long>(n.buffer_writes),
                static_cast<long long>(n.buffer_frees), static_cast<long long>(n.selections),
                static_cast<long long>(n.refreshes), static_cast<long long>(n.frequencies),
                static_cast<long long>(n.phases), static_cast<long long>(n.resets),
                static_cast<long long>(n.chain_builds), static_cast<long long>(n.vector_sizes));
    if (!run.first_failure.empty()) std::printf("  first failure: %s\n", run.first_failure.c_str());
    for (const std::string& overlap : run.overlaps) std::printf("  overlapped: %s\n", overlap.c_str());
    std::printf("requests: %llu sent, %llu published; %llu taken by the audio thread, %llu "
                "replaced by a newer one first, %llu bound by a chain build or dropped at the "
                "end: %s\n",
                static_cast<unsigned long long>(requests_sent),
                static_cast<unsigned long long>(run.published),
                static_cast<unsigned long long>(run.taken),
                static_cast<unsigned long long>(run.replaced),
                static_cast<unsigned long long>(run.dropped), yes(requests_ok));
    std::printf("device: %lld under-runs, the card ran dry %lld times, %lld frames lost; the "
                "longest buffer took %.3f ms to compute of the %.3f ms it lasts: %s\n",
                static_cast<long long>(run.underruns), static_cast<long long>(run.dry),
                static_cast<long long>(run.frames_lost),
                static_cast<double>(run.longest_buffer_ns) / 1e6, buffer_ms, yes(device_ok));
    if (!run.write_error.empty()) std::printf("  %s\n", run.write_error.c_str());
    std::printf("output: %lld samples not finite, %lld past the tables' bound %.6g (largest "
                "magnitude %.6g): %s\n",
                static_cast<long long>(c.not_finite), static_cast<long long>(c.past_bound),
                run.bound, c.largest, yes(output_ok));
    std::printf("memory: host live bytes %lld at the start, %lld at the end; resident %lld "
                "kB at 10 s, %lld kB at the end, %lld to %lld kB over %zu samples: %s\n",
                static_cast<long long>(run.live_bytes_start),
                static_cast<long long>(run.live_bytes_end),
                static_cast<long long>(rss.first), static_cast<long long>(rss.last),
                static_cast<long long>(rss.smallest), static_cast<long long>(rss.largest),
                run.resident_kb.size(), yes(memory_ok));
    std::printf("replay: orvix-render exit %d, %lld frames against %lld played, compared over "
                "%lld frames: %lld samples differ (first at frame %lld): %s\n",
                r.status, static_cast<long long>(c.replay_frames),
                static_cast<long long>(c.played_frames), static_cast<long long>(compared),
                static_cast<long long>(c.differing), static_cast<long long>(c.first_differing),
                yes(replay_ok));
    std::printf("log: %lld lines while playing, %lld in the replay, %lld of them not the same: "
                "%s\n",
                static_cast<long long>(run.log_lines), static_cast<long long>(r.log_lines),
                static_cast<long long>(r.lines_differ), yes(log_ok));
    if (!run.first_log_line.empty()) std::printf("  first: %s\n", run.first_log_line.c_str());
    if (!r.first_differing.empty())
        std::printf("  first not the same: %s\n", r.first_differing.c_str());
    std::fflush(stdout);
    // The verdicts are combined only after everything is printed, so one failed check does not
    // hide the figures of the others.
    return device_ok && output_ok && memory_ok && statements_ok && replay_ok && log_ok;
}

// The patch-script language end to end: the runner's own splitting, typing
// and statements over a whole script, with the module linked in. Renders are
// bounded here, not in the runner: at most a few thousand frames an input, at
// most eight output channels, and only the sound files that ship in examples/.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runner/patch.h"

namespace {

constexpr int64_t frame_budget = 8192;
constexpr int32_t max_output_channels = 8;
constexpr int max_renders = 8;

const std::string& examples_folder() {
    static const std::string folder = std::string(ORVIX_SOURCE_DIR) + "/examples";
    return folder;
}

const std::string& output_path() {
    static const std::string path = [] {
        // In memory where there is a memory file system: the writer syncs the
        // file at every write.
        std::error_code ec;
        const std::string folder =
            std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        std::string p = folder + "/orvix-fuzz-script-" + std::to_string(getpid()) + ".wav";
        static std::string removed = p;
        std::atexit([] { std::remove(removed.c_str()); });
        return p;
    }();
    return path;
}

// The output the runner would open for these lines.
output_plan plan_of(const std::vector<script_line>& lines) {
    output_plan plan;
    for (const script_line& line : lines) plan_output_line(&plan, line, examples_folder());
    return plan;
}

bool keyword_is(const script_line& line, const char* keyword) {
    return !line.words.empty() && line.words[0].text == keyword;
}

// Blanks the statements that would make one input slow: sound files other
// than the examples, wide dac~ objects, long renders.
void bound_script(std::vector<script_line>* lines) {
    for (script_line& line : *lines) {
        const auto& w = line.words;
        if (keyword_is(line, "buffer") && w.size() == 4 && w[2].text == "file" &&
            w[3].text != "shapes.wav" && w[3].text != "ramp.flac")
            line.words.clear();
        if (keyword_is(line, "new") && w.size() >= 4 && w[2].text == "dac~") {
            const double channels = std::strtod(w[3].text.c_str(), nullptr);
            if (!(channels <= max_output_channels)) line.words.clear();
        }
    }
    const output_plan plan = plan_of(*lines);
    int64_t budget = frame_budget;
    int64_t vector_size = 64;
    int renders = 0;
    for (script_line& line : *lines) {
        const auto& w = line.words;
        if (keyword_is(line, "vectorsize") && w.size() == 2) {
            const double size = std::strtod(w[1].text.c_str(), nullptr);
            if (size >= 1 && size <= 4096) vector_size = std::max<int64_t>(vector_size, static_cast<int64_t>(size));
        }
        if (!keyword_is(line, "render") || w.size() != 2) continue;
        // A duration the runner refuses stays: the refusal is under test.
        int64_t frames = 0;
        std::string error;
        if (!duration_samples(w[1].text, plan.samplerate, &frames, &error)) continue;
        const int64_t rounded = (frames + vector_size - 1) / vector_size * vector_size;
        if (++renders > max_renders || rounded > budget) {
            line.words.clear();
            continue;
        }
        budget -= rounded;
    }
}

// What in the script can explain a log line.
log_reasons script_reasons(const std::vector<script_line>& lines) {
    log_reasons reasons;
    for (const script_line& line : lines) {
        for (const script_word& word : line.words) {
            log_reasons_note(&reasons, script_atom(word));
            if (word.text == "buffer_sizeinsamps" || word.text == "@buffer_sizeinsamps")
                reasons.bad_size = true;
            if (!word.quoted && word.text.size() > 1 && word.text[0] == '@')
                reasons.unknown_attribute = true;
            // Signals multiplied or added can reach any size.
            if (word.text == "*~" || word.text == "+~") reasons.extreme_number = true;
        }
    }
    return reasons;
}

std::vector<oscillator*> patch_instances(const patch& p) {
    static symbol* const orvix = gensym("orvix~");
    std::vector<oscillator*> out;
    for (const auto& [name, entry] : p.names)
        if (!entry.is_buffer && object_classname(entry.x) == orvix)
            out.push_back(reinterpret_cast<oscillator*>(entry.x));
    return out;
}

// The last vector of every orvix~, against the sum at each inlet of what the
// connections in the running chain delivered.
void check_outputs(const patch& p, const std::set<patch_connection>& chain) {
    const int32_t n = p.chain_vector_size;
    const double bound = cached_points_bound();
    for (oscillator* x : patch_instances(p)) {
        std::vector<std::vector<double>> sums(2, std::vector<double>(static_cast<size_t>(n), 0.0));
        bool fed[2] = {false, false};
        for (const patch_connection& c : chain) {
            if (c.to != &x->header.z_ob || c.inlet > 1) continue;
            const double* v = host_outlet_vector(c.from, c.outlet);
            if (!v) continue;
            fed[c.inlet] = true;
            for (int32_t i = 0; i < n; ++i) sums[static_cast<size_t>(c.inlet)][static_cast<size_t>(i)] += v[i];
        }
        std::vector<const double*> inputs;
        for (int k = 0; k < 2; ++k)
            if (fed[k]) inputs.push_back(sums[static_cast<size_t>(k)].data());
        check_output(x, inputs, n, bound);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_start start = fuzz_input_begin();

    std::vector<script_line> lines =
        script_split(std::string(reinterpret_cast<const char*>(data), size));
    bound_script(&lines);
    const log_reasons reasons = script_reasons(lines);
    const output_plan plan = plan_of(lines);

    std::string error;
    sound_writer_ptr output = sound_writer_open(output_path(), plan.samplerate, plan.channels,
                                                sample_format::float32, &error);
    if (!output) fuzz_fail("cannot open the output: " + error);

    patch p{};
    p.path = "fuzz.patch";
    p.folder = examples_folder();
    p.output = output.get();
    p.output_channels = plan.channels;
    p.output_rate = plan.samplerate;
    p.render_progress = progress_make(true);

    int64_t created = 0;
    std::set<patch_connection> chain;  // the connections the running chain was built with
    for (const script_line& line : lines) {
        if (!line.error.empty()) break;
        if (line.words.empty()) continue;
        const size_t objects_before = patch_instances(p).size();
        const bool ok = statement_run(&p, line, &error);
        host_idle();
        if (ok && keyword_is(line, "new")) created += static_cast<int64_t>(patch_instances(p).size() - objects_before);
        if (ok && keyword_is(line, "dsp") && p.audio_on) chain = p.connections;
        if (ok && keyword_is(line, "free")) {
            std::erase_if(chain, [&](const patch_connection& c) {
                for (const auto& [name, entry] : p.names)
                    if (!entry.is_buffer && (entry.x == c.from)) return false;
                return true;
            });
        }
        if (ok && keyword_is(line, "render") && p.audio_on &&
            !(fuzz_skip_huge() && reasons.extreme_number))
            check_outputs(p, chain);
        check_log(reasons);
        check_tables(patch_instances(p), start.default_refcount, created);
        if (!ok) break;
    }

    patch_teardown(&p);
    if (!sound_writer_finish(std::move(output), &error))
        fuzz_fail("cannot finish the output: " + error);
    fuzz_input_end(start, reasons, created);
    return 0;
}

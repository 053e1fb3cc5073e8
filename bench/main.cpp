// orvix_bench: every figure of BENCHMARKS.md in one run, printed as one table.
//   orvix_bench [--repeats N] [--bank-seconds S] [--scale-samples N]
//               [--render PATH] [--before PATH] [--only routines|process|threads|empty]
//               [--keep-patches]
// --render measures another build's orvix-render against the same plain
// programs (the plain bank is always the one beside this program); --before
// renders the 1000-oscillator banks with another build too, in the same
// rounds, to compare the two.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

// Reads the command line, runs the chosen groups of measurements and prints their rows as one
// Markdown table. The groups append to one shared list of rows in a fixed order, and nothing is
// printed from it until the last has finished, since the column widths depend on every row. They
// share a temporary work folder, made before the first group and removed after the last unless it
// is to be kept. The median and formatting helpers also serve the groups themselves.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // With 5 values mid is 2, the middle one; with 4 it is also 2, and values 1 and 2 are
    // averaged.
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// Three significant digits, so 0.01234 becomes 0.0123 and 1234567 becomes 1.23e+06. Text beyond 63
// characters is cut off.
std::string format_number(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g %s", value, unit);
    return text;
}

std::string format_ratio(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", value);
    return text;
}

namespace {

// Uses the first "model name" line, from two characters past the colon to skip the space. Where
// the file can't be read or has no such line, the loop ends and the fallback is returned.
std::string processor_name() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            return line.substr(line.find(':') + 2) + ", " +
                   std::to_string(std::thread::hardware_concurrency()) + " threads";
        }
    }
    return "an unknown processor";
}

void print_table(const std::vector<bench_row>& rows) {
    size_t widths[4] = {7, 4, 5, 5};
    for (const bench_row& r : rows) {
        widths[0] = std::max(widths[0], r.section.size());
        widths[1] = std::max(widths[1], r.name.size());
        widths[2] = std::max(widths[2], r.value.size());
        widths[3] = std::max(widths[3], r.ratio.size());
    }
    // The first two columns are padded on the right and the next two on the left, so figures line
    // up at their ends. The goal is last and gets no padding.
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d, const std::string& e) {
        std::printf("| %-*s | %-*s | %*s | %*s | %s |\n", static_cast<int>(widths[0]), a.c_str(),
                    static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(),
                    static_cast<int>(widths[3]), d.c_str(), e.c_str());
    };
    line("section", "case", "median", "ratio", "goal");
    // Two more characters than the column's width cover the spaces around each cell. In the figure
    // columns the last of them is a colon, which makes Markdown align the column right.
    std::printf("|%s|%s|%s|%s|------|\n", std::string(widths[0] + 2, '-').c_str(),
                std::string(widths[1] + 2, '-').c_str(), std::string(widths[2] + 1, '-').append(":").c_str(),
                std::string(widths[3] + 1, '-').append(":").c_str());
    for (const bench_row& r : rows) line(r.section, r.name, r.value, r.ratio, r.goal);
}

}  // namespace

int main(int argc, char** argv) {
    // Resolves the running program's own path, so the programs beside it are found whatever the
    // current directory is.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    bench_options options;
    options.render = (self / "orvix-render").string();
    options.plain_bank = (self / "orvix_plain_bank").string();
    std::string only;
    bool keep_patches = false;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but comes last matches no branch that takes one, and ends
        // in the usage message.
        const bool has_value = i + 1 < argc;
        if (has_value && std::strcmp(argv[i], "--repeats") == 0) {
            // Text that is not a number reads as 0 and is raised to 1, so there is at least one
            // repeat to take a median of.
            options.repeats = std::max(1, std::atoi(argv[++i]));
        } else if (has_value && std::strcmp(argv[i], "--bank-seconds") == 0) {
            options.bank_seconds = std::max(0.1, std::atof(argv[++i]));
        } else if (has_value && std::strcmp(argv[i], "--scale-samples") == 0) {
            options.scale_samples = std::max(1e6, std::atof(argv[++i]));
        } else if (has_value && std::strcmp(argv[i], "--render") == 0) {
            options.render = std::filesystem::absolute(argv[++i]).string();
        } else if (has_value && std::strcmp(argv[i], "--before") == 0) {
            options.before = std::filesystem::absolute(argv[++i]).string();
        } else if (has_value && std::strcmp(argv[i], "--only") == 0) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--keep-patches") == 0) {
            keep_patches = true;
        } else {
            std::fprintf(stderr,
                         "usage: orvix_bench [--repeats N] [--bank-seconds S] "
                         "[--scale-samples N] [--render PATH] [--before PATH] "
                         "[--only routines|process|threads|empty] [--keep-patches]\n");
            return 2;
        }
    }
    // A writable array, because mkdtemp replaces the X's in place; folder then holds the real
    // name.
    char folder[] = "/tmp/orvix_bench.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("orvix_bench");
        return 1;
    }
    options.work_folder = folder;

    std::vector<bench_row> rows;
    // With no --only every group runs; otherwise just the one whose name matches exactly.
    if (only.empty() || only == "routines") routine_rows(options, &rows);
    if (only.empty() || only == "process") process_rows(options, &rows);
    if (only.empty() || only == "threads") thread_rows(options, &rows);
    if (only.empty() || only == "empty") empty_patch_rows(options, &rows);
    // The generated patches stay for callgrind when asked for.
    if (keep_patches) {
        std::printf("patches kept in %s\n", folder);
    } else {
        std::filesystem::remove_all(folder);
    }
    std::printf("orvix_bench on %s: medians of %d interleaved repeats; ratios within this run\n\n",
                processor_name().c_str(), options.repeats);
    print_table(rows);
    return 0;
}

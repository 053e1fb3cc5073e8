// Printing the host's log lines with the patch position of their cause.
#include "runner/log_lines.h"

#include <cstdio>

namespace {

void print_log_line(void* context, object* origin, const std::string& line) {
    patch* p = static_cast<patch*>(context);
    std::string text;
    if (p->line > 0) text = p->path + ":" + std::to_string(p->line) + ": ";
    if (origin) {
        const auto it = p->object_names.find(origin);
        if (it != p->object_names.end()) {
            text += *it->second + ": ";
        } else if (!p->creating.empty()) {
            text += p->creating + ": ";
        }
        ++p->object_errors;
    }
    text += line;
    text += '\n';
    // What the script printed so far comes first, as it happened.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void log_lines_attach(patch* p) { host_set_log_sink(print_log_line, p); }

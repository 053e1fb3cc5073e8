// Lines from standard input, without blocking the main thread's turns.
#include "runner/play_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int idle_every_ms = 5;

}  // namespace

bool play_input_next(play_input* in, script_line* line, std::string* error,
                     const std::function<bool()>& idle) {
    for (;;) {
        const size_t end = in->pending.find('\n');
        if (end != std::string::npos) {
            *line = script_parse_line(in->next_number++, in->pending.substr(0, end));
            in->pending.erase(0, end + 1);
            return true;
        }
        if (in->ended) {
            if (in->pending.empty()) return false;
            *line = script_parse_line(in->next_number++, in->pending);
            in->pending.clear();
            return true;
        }
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&fd, 1, idle_every_ms);
        if (ready < 0 && errno != EINTR) {
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (ready <= 0) {
            if (!idle()) return false;
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (got == 0)
            in->ended = true;
        else
            in->pending.append(buffer, static_cast<size_t>(got));
        if (!idle()) return false;
    }
}

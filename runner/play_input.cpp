// Lines from standard input, without blocking the main thread's turns.
#include "runner/play_input.h"

#include <poll.h>
#include <unistd.h>

// The line editor's readline-style interface, in its callback form: it takes
// a character at a time when the terminal has one, so the idle turns go on.
#include <editline/readline.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int idle_every_ms = 5;

// The input the editor's line handler feeds; the handler takes no argument.
play_input* editing_input = nullptr;

std::string prompt_of(const play_input& in) {
    return in.name + ":" + std::to_string(in.next_number + static_cast<int32_t>(in.edited.size())) +
           "> ";
}

void take_edited_line(char* text) {
    play_input* in = editing_input;
    if (!text) {
        // Ctrl-D on an empty line: the end of input, as at the end of a pipe.
        in->ended = true;
        rl_callback_handler_remove();
        return;
    }
    if (*text) add_history(text);
    in->edited.emplace_back(text);
    std::free(text);
    rl_callback_handler_remove();
    rl_callback_handler_install(prompt_of(*in).c_str(), take_edited_line);
}

// Waits up to a turn for standard input. 1 when it has bytes, 0 when not
// yet, -1 with *error set when it cannot be read.
int wait_for_input(std::string* error) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&fd, 1, idle_every_ms);
    if (ready < 0 && errno != EINTR) {
        *error = std::string("cannot read standard input: ") + std::strerror(errno);
        return -1;
    }
    return ready > 0 ? 1 : 0;
}

// Reads what standard input holds: into the editor, or onto the pending text.
// False with *error set when it cannot be read.
bool read_available(play_input* in, std::string* error) {
    if (in->editing) {
        rl_callback_read_char();
        return true;
    }
    char buffer[4096];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        *error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
    }
    if (got == 0)
        in->ended = true;
    else
        in->pending.append(buffer, static_cast<size_t>(got));
    return true;
}

// The next whole line read, if there is one.
bool next_whole_line(play_input* in, std::string* text) {
    if (!in->edited.empty()) {
        *text = std::move(in->edited.front());
        in->edited.pop_front();
        return true;
    }
    const size_t end = in->pending.find('\n');
    if (end != std::string::npos) {
        *text = in->pending.substr(0, end);
        in->pending.erase(0, end + 1);
        return true;
    }
    if (in->ended && !in->pending.empty()) {
        *text = std::move(in->pending);
        in->pending.clear();
        return true;
    }
    return false;
}

}  // namespace

void play_input_begin(play_input* in, const std::string& name) {
    in->name = name;
    in->editing = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    if (!in->editing) return;
    editing_input = in;
    rl_callback_handler_install(prompt_of(*in).c_str(), take_edited_line);
}

void play_input_end(play_input* in) {
    if (!in->editing) return;
    if (!in->ended) rl_callback_handler_remove();
    editing_input = nullptr;
    in->editing = false;
}

bool play_input_next(play_input* in, script_line* line, std::string* error,
                     const std::function<bool()>& idle) {
    for (;;) {
        std::string text;
        if (next_whole_line(in, &text)) {
            *line = script_parse_line(in->next_number++, text);
            return true;
        }
        if (in->ended) return false;
        const int ready = wait_for_input(error);
        if (ready < 0) return false;
        if (ready > 0 && !read_available(in, error)) return false;
        if (!idle()) return false;
    }
}

// Statements typed on standard input, each taken when its line ends. While
// no line is complete, the caller's idle turn runs every few milliseconds,
// so that audio goes on being handled while a person types; when it answers
// false, the input ends there.
#pragma once

#include <functional>
#include <string>

#include "runner/script.h"

struct play_input {
    std::string pending;  // read, not yet a whole line
    int32_t next_number = 1;
    bool ended = false;
};

// The next line split into words. False at the end of input (a last line
// without its newline still counts), or with *error set when standard input
// cannot be read.
bool play_input_next(play_input* in, script_line* line, std::string* error,
                     const std::function<bool()>& idle);

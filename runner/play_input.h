// Statements typed on standard input, each taken when its line ends. While
// no line is complete, the caller's idle turn runs every few milliseconds,
// so that audio goes on being handled while a person types; when it answers
// false, the input ends there.
//
// From a terminal the lines go through a line editor (editline): the cursor
// keys edit the line and walk the session's history, and a prompt names the
// patch and the line to come. From a pipe or a file, the bytes are read as
// they come.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "runner/script.h"

struct play_input {
    std::string name;      // what the prompt calls the patch
    std::string pending;   // read, not yet a whole line
    std::deque<std::string> edited;  // whole lines from the line editor, not yet taken
    int32_t next_number = 1;
    bool ended = false;
    bool editing = false;  // standard input is a terminal, read through the editor
};

// Starts reading: through the line editor when standard input and output are
// a terminal. Main thread; one input at a time.
void play_input_begin(play_input* in, const std::string& name);
// Gives the terminal back as it was.
void play_input_end(play_input* in);

// The next line split into words. False at the end of input (a last line
// without its newline still counts), or with *error set when standard input
// cannot be read.
bool play_input_next(play_input* in, script_line* line, std::string* error,
                     const std::function<bool()>& idle);

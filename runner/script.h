// Patch scripts as text: lines split into words, words typed into atoms.
//
// One statement a line; `#` outside a quoted word starts a comment; words are
// separated by spaces or tabs. A word in double quotes is one symbol, with
// \" and \\ inside. Line numbers count from 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/atoms.h"

struct script_word {
    std::string text;  // without the quotes, escapes resolved
    bool quoted;
};

struct script_line {
    int32_t number;
    std::vector<script_word> words;  // empty for a blank or comment-only line
    std::string error;               // set when the line cannot be split into words
};

// Every line of the text, blank ones included, in order.
std::vector<script_line> script_split(const std::string& text);
// One line, without its line end (a CR before it is dropped).
script_line script_parse_line(int32_t number, const std::string& text);

// The atom the host makes of a word: an integer for a whole decimal number in
// 32-bit range, a float for a decimal floating-point number (also inf, -inf,
// nan), otherwise a symbol. A quoted word is always a symbol.
atom script_atom(const script_word& word);
std::vector<atom> script_atoms(const std::vector<script_word>& words, size_t first);

// The text in double quotes, escaped as a script writes it (for messages).
std::string script_quote(const std::string& text);

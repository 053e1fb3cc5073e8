// Splitting patch scripts into words and typing words into atoms.
#include "runner/script.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits one line (without its end) into words, or says why it cannot.
void split_line(const std::string& text, script_line* line) {
    size_t i = 0;
    const size_t n = text.size();
    // Each pass skips blanks and reads one word. On an error the words found so far stay in line,
    // and script_parse_line clears them.
    while (true) {
        while (i < n && is_blank(text[i])) ++i;
        if (i == n || text[i] == '#') return;
        script_word word{{}, false};
        if (text[i] == '"') {
            // The flag outlives the quotes, so script_atom keeps "12" in quotes a symbol, and an
            // empty pair of quotes still yields a word.
            word.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // Only these two pairs are resolved. Any other character after the backslash,
                    // or the end of the line, is an error, so a mistyped escape is not silently
                    // kept.
                    if (i < n && (text[i] == '"' || text[i] == '\\')) {
                        word.text += text[i++];
                        continue;
                    }
                    line->error = "a backslash in quotes escapes only \" and \\";
                    return;
                }
                // script_atom hands the text on as a C string, which a NUL would cut short.
                if (c == '\0') {
                    line->error = "a NUL byte in a quoted word";
                    return;
                }
                word.text += c;
            }
            if (!closed) {
                line->error = "a quoted word has no closing quote";
                return;
            }
            // A comment may follow the closing quote directly: "a"#note gives the word a, while
            // "a"b is refused.
            if (i < n && !is_blank(text[i]) && text[i] != '#') {
                line->error = "a closing quote must end its word";
                return;
            }
        } else {
            // A # ends a bare word even in its middle: foo#bar gives foo, and the next pass of the
            // outer loop stops at the #.
            while (i < n && !is_blank(text[i]) && text[i] != '#') {
                const char c = text[i++];
                if (c == '"') {
                    line->error = "a quote inside a word; quote the whole word";
                    return;
                }
                if (c == '\0') {
                    line->error = "a NUL byte in a word";
                    return;
                }
                word.text += c;
            }
        }
        line->words.push_back(std::move(word));
    }
}

// [+-]digits
bool is_integer_text(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // Empty text or a lone sign has no digits, so "-" stays a symbol.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (!is_digit(s[i])) return false;
    return true;
}

// [+-](digits[.digits] | .digits)([eE][+-]digits), or [+-]inf, [+-]nan.
bool is_float_text(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    const std::string rest = s.substr(i);
    // The match is exact and in lower case. "Inf" and "infinity" stay symbols although strtod
    // would read them as numbers.
    if (rest == "inf" || rest == "nan") return true;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-." do not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        // An exponent needs a digit of its own: "1e" and "1e+" are symbols.
        if (exponent_digits == 0) return false;
    }
    // Leftover characters refuse the whole word, as in "1.5x" or "0x10", which strtod would read
    // in part or as hexadecimal.
    return i == s.size();
}

}  // namespace

std::vector<script_line> script_split(const std::string& text) {
    std::vector<script_line> lines;
    size_t start = 0;
    int32_t number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(script_parse_line(number++, text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

script_line script_parse_line(int32_t number, const std::string& text) {
    script_line line{number, {}, {}};
    if (!text.empty() && text.back() == '\r') {
        split_line(text.substr(0, text.size() - 1), &line);
    } else {
        split_line(text, &line);
    }
    // A line carries either an error or words, not both, so no half-read statement is left to act
    // on.
    if (!line.error.empty()) line.words.clear();
    return line;
}

atom script_atom(const script_word& word) {
    atom a{};
    const std::string& s = word.text;
    // Integers are tried first because is_float_text accepts plain digits too; in the other order
    // "7" would become a float.
    if (!word.quoted && is_integer_text(s)) {
        // Digits past 32-bit range make strtoll saturate; either way the word
        // is then a float.
        errno = 0;
        const long long value = std::strtoll(s.c_str(), nullptr, 10);
        // 2147483647 becomes an integer, while 2147483648 fails this test and falls through to the
        // float branch.
        if (errno == 0 && value >= std::numeric_limits<int32_t>::min() &&
            value <= std::numeric_limits<int32_t>::max()) {
            atom_setlong(&a, value);
            return a;
        }
    }
    if (!word.quoted && is_float_text(s)) {
        // The runner keeps the "C" locale, so strtod reads a point. Values past
        // the double range become infinities, as written.
        atom_setfloat(&a, std::strtod(s.c_str(), nullptr));
        return a;
    }
    atom_setsym(&a, gensym(s.c_str()));
    return a;
}

std::vector<atom> script_atoms(const std::vector<script_word>& words, size_t first) {
    std::vector<atom> atoms;
    // A first at or past the end gives an empty list.
    for (size_t i = first; i < words.size(); ++i) atoms.push_back(script_atom(words[i]));
    return atoms;
}

std::string script_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // This mirrors the quoted branch of split_line: a"b is written as "a\"b" and reads back as
        // a"b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

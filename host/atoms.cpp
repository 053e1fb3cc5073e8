// Atoms and the parser of word lists (method and attribute properties).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/internal.h"

void atom_setlong(atom* a, int64_t value) {
    if (!a) return;
    a->a_type = TYPE_INTEGER;
    a->a_w.w_long = value;
}

void atom_setfloat(atom* a, double value) {
    if (!a) return;
    a->a_type = TYPE_FLOAT;
    a->a_w.w_float = value;
}

// A null symbol is stored as the empty symbol, so an atom set here holds a symbol that can be
// read.
void atom_setsym(atom* a, symbol* value) {
    if (!a) return;
    a->a_type = TYPE_SYMBOL;
    a->a_w.w_sym = value ? value : common_symbols_gettable()->empty;
}

int64_t atom_getlong(const atom* a) {
    if (!a) return 0;
    if (a->a_type == TYPE_INTEGER) return a->a_w.w_long;
    if (a->a_type != TYPE_FLOAT) return 0;
    double v = a->a_w.w_float;
    // NaN fails both range checks below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // 2^63 is exact in a double; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (v >= limit) return std::numeric_limits<int64_t>::max();
    // The test is strict because -2^63 itself fits in an int64_t; only values below it saturate.
    if (v < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

double atom_getfloat(const atom* a) {
    if (!a) return 0.0;
    if (a->a_type == TYPE_FLOAT) return a->a_w.w_float;
    if (a->a_type == TYPE_INTEGER) return static_cast<double>(a->a_w.w_long);
    return 0.0;
}

symbol* atom_getsym(const atom* a) {
    if (a && a->a_type == TYPE_SYMBOL && a->a_w.w_sym) return a->a_w.w_sym;
    return common_symbols_gettable()->empty;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A whole decimal integer, optional sign, in 32-bit range.
bool parse_integer(const std::string& word, int64_t* value) {
    size_t i = (word[0] == '+' || word[0] == '-') ? 1 : 0;
    if (i == word.size()) return false;
    for (size_t k = i; k < word.size(); ++k) {
        if (word[k] < '0' || word[k] > '9') return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    long long v = std::strtoll(word.c_str(), nullptr, 10);
    // 3000000000 passes the digit check but is refused here; parse_words then stores it as a
    // float.
    if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *value = v;
    return true;
}

// A decimal floating-point number, or inf, -inf, nan (no hexadecimal forms).
bool parse_float(const std::string& word, double* value) {
    if (word.find_first_of("xXpP") != std::string::npos) return false;
    const char* begin = word.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    // The whole word must be consumed, so "1.5ms" is not read as 1.5 but becomes a symbol in
    // parse_words.
    if (end == begin || *end != '\0') return false;
    *value = v;
    return true;
}

}  // namespace

// Turns blank-separated words into atoms: 1 2.5 gain gives an integer, a float and a symbol. A
// quoted word may hold blanks and skips number parsing, so "7" in quotes stays a symbol. Null or
// blank text gives an empty list.
std::vector<atom> parse_words(const char* text) {
    std::vector<atom> out;
    if (!text) return out;
    const char* p = text;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (!*p) break;
        std::string word;
        atom a{};
        if (*p == '"') {
            for (++p; *p && *p != '"'; ++p) {
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
                word += *p;
            }
            // Without a closing quote the word runs to the end of the text, and p must stay on the
            // terminator.
            if (*p == '"') ++p;
            atom_setsym(&a, gensym(word.c_str()));
        } else {
            while (*p && !is_blank(*p)) word += *p++;
            int64_t i = 0;
            double f = 0.0;
            // Integers are tried first because strtod accepts them too and would turn 5 into 5.0.
            if (parse_integer(word, &i)) {
                atom_setlong(&a, i);
            } else if (parse_float(word, &f)) {
                atom_setfloat(&a, f);
            } else {
                atom_setsym(&a, gensym(word.c_str()));
            }
        }
        out.push_back(a);
    }
    return out;
}

// The script's statements, each one a function over the patch.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "runner/dac.h"
#include "runner/objects.h"
#include "runner/patch.h"
#include "runner/play.h"

namespace {

using words = std::vector<script_word>;

// Audio is handed to the file in runs of about this many frames, which also
// paces the progress line.
constexpr int64_t render_chunk_frames = 16384;
// Longest render: about a year at 48 kHz, far past any use, and well inside
// the 64-bit frame counts.
constexpr double render_max_frames = 1.5e12;

std::string q(const std::string& text) { return script_quote(text); }

// Accepts only a word that types as an integer, so 3.0 is refused even where 3 would do. *value is
// written only on success. The message leaves out the upper bound when it is the int32 maximum,
// which callers pass where there is no narrower limit to tell the user about.
bool integer_word(const script_word& word, const char* what, int64_t min, int64_t max,
                  int64_t* value, std::string* error) {
    const atom a = script_atom(word);
    if (a.a_type != TYPE_INTEGER || a.a_w.w_long < min || a.a_w.w_long > max) {
        *error = std::string(what) + " must be a whole number from " + std::to_string(min) +
                 (max == std::numeric_limits<int32_t>::max() ? std::string()
                                                             : " to " + std::to_string(max)) +
                 ", not " + q(word.text);
        return false;
    }
    *value = a.a_w.w_long;
    return true;
}

// Finds an object or a buffer by its script name. A buffer's entry holds a null x (see
// run_buffer), so its object is asked of the host on every lookup; a null answer means the host no
// longer has a buffer the script still names.
bool find_object(patch* p, const std::string& name, object** x, std::string* error) {
    const auto it = p->names.find(name);
    if (it == p->names.end()) {
        *error = "no object or buffer is named " + q(name);
        return false;
    }
    *x = it->second.is_buffer ? host_buffer_find(name) : it->second.x;
    if (!*x) {
        *error = "the buffer " + q(name) + " is gone";
        return false;
    }
    return true;
}

// Objects and buffers share one name map, so a new object cannot take a buffer's name either.
bool name_is_free(const patch* p, const std::string& name, std::string* error) {
    if (p->names.count(name) == 0) return true;
    *error = "the name " + q(name) + " is taken";
    return false;
}

// True when `to` already reaches `from` through the script's connections.
bool reaches(const patch* p, object* to, object* from) {
    // Depth-first walk downstream from `to`. With A->B and B->C in place, asking to connect C to A
    // starts at A, goes on to B and then C, which is `from`, so the answer is true.
    std::vector<object*> pending{to};
    std::set<object*> seen;
    while (!pending.empty()) {
        object* x = pending.back();
        pending.pop_back();
        // Tested before the set of seen objects, so an object connected to itself counts as a
        // cycle at the first step.
        if (x == from) return true;
        // An object reached along two paths is expanded once, which keeps the walk short where
        // branches join again.
        if (!seen.insert(x).second) continue;
        // The set is ordered by source first: x's connections are one range.
        const patch_connection first{x, std::numeric_limits<int32_t>::min(), nullptr,
                                     std::numeric_limits<int32_t>::min()};
        for (auto it = p->connections.lower_bound(first);
             it != p->connections.end() && it->from == x; ++it)
            pending.push_back(it->to);
    }
    return false;
}

// Statements ------------------------------------------------------------------

// A rate the output file can be labelled with: sound files hold a whole
// number of hertz, at least 1.
bool samplerate_of(const script_word& word, double* rate) {
    const atom a = script_atom(word);
    *rate = atom_getfloat(&a);
    // *rate is set even when the word is refused, so a caller must not use it after false. A NaN
    // fails the comparisons and is refused too.
    return (a.a_type == TYPE_INTEGER || a.a_type == TYPE_FLOAT) && *rate >= 1.0 &&
           *rate <= std::numeric_limits<int32_t>::max();
}

// Changes the host's rate only. p->chain_rate stays as run_dsp last recorded it, and run_render
// compares that with the file's rate.
bool run_samplerate(patch*, const words& w, std::string* error) {
    double rate = 0.0;
    if (!samplerate_of(w[0], &rate)) {
        *error = "the sample rate must be a number from 1 to " +
                 std::to_string(std::numeric_limits<int32_t>::max()) + " (Hz), not " +
                 q(w[0].text);
        return false;
    }
    host_set_samplerate(rate);
    return true;
}

// With audio on, run_render goes on counting in p->chain_vector_size, so a new size reaches it at
// the next "dsp on"; with audio off it is used at once.
bool run_vectorsize(patch*, const words& w, std::string* error) {
    int64_t size = 0;
    if (!integer_word(w[0], "the vector size", 1, 4096, &size, error)) return false;
    host_set_vector_size(static_cast<int32_t>(size));
    return true;
}

// The samples of "buffer NAME CHANNELS [SAMPLE ...]".
bool inline_samples(const words& w, int32_t* channels, std::vector<float>* samples,
                    std::string* error) {
    int64_t count = 0;
    if (!integer_word(w[1], "CHANNELS", 1, std::numeric_limits<int32_t>::max(), &count, error))
        return false;
    *channels = static_cast<int32_t>(count);
    // Samples start at the third word, after NAME and CHANNELS, so word i is sample i - 1 in the
    // message, counted from 1.
    for (size_t i = 2; i < w.size(); ++i) {
        const atom a = script_atom(w[i]);
        if (a.a_type != TYPE_INTEGER && a.a_type != TYPE_FLOAT) {
            *error = "sample " + std::to_string(i - 1) + " is not a number: " + q(w[i].text);
            return false;
        }
        samples->push_back(static_cast<float>(atom_getfloat(&a)));
    }
    // CHANNELS is at least 1 by now, so the remainder is defined. Five samples in 2 channels are
    // refused; no samples at all pass, and give a buffer of 0 frames.
    if (samples->size() % static_cast<size_t>(*channels) != 0) {
        *error = std::to_string(samples->size()) + " samples do not divide into " +
                 std::to_string(*channels) + " channels";
        return false;
    }
    return true;
}

// "buffer NAME file PATH": the file's samples, and a word on its rate when it
// is not the patch's (a failure under --strict).
bool file_samples(patch* p, const words& w, int32_t* channels, double* rate,
                  std::vector<float>* samples, std::string* error) {
    // The statement table lets "buffer" take any number of words from two up, for inline samples,
    // so the exact count of this form is checked here.
    if (w.size() != 3) {
        *error = "expected \"buffer NAME file PATH\"";
        return false;
    }
    const std::string path = patch_resolve(p->folder, w[2].text);
    if (!sound_file_read(path, channels, rate, samples, error)) return false;
    const std::string warning = rate_mismatch_warning(w[2].text, *rate, host_samplerate());
    if (warning.empty()) return true;
    // Lines already printed by the script go out first, so that the warning follows them where
    // both streams end up in one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: warning: %s\n", p->path.c_str(), p->line, warning.c_str());
    // Under --strict the samples have been read, but the false result makes run_buffer return
    // before it touches the host's buffer or the patch's tables.
    if (!p->strict) return true;
    *error = "--strict: the warning above fails this statement";
    return false;
}

// Fills a new buffer or refills one that exists under the name. The samples are gathered in full
// first, so a statement with bad words or an unreadable file leaves an existing buffer as it was.
bool run_buffer(patch* p, const words& w, std::string* error) {
    const std::string& name = w[0].text;
    const auto it = p->names.find(name);
    if (it != p->names.end() && !it->second.is_buffer) {
        *error = q(name) + " is an object, not a buffer";
        return false;
    }
    int32_t channels = 0;
    double rate = 0.0;
    std::vector<float> samples;
    // The word "file" cannot be mistaken for CHANNELS, which must be a whole number. Inline
    // samples leave rate at 0, which buffer_shape_get takes to mean the host's rate.
    if (w[1].text == "file" ? !file_samples(p, w, &channels, &rate, &samples, error)
                            : !inline_samples(w, &channels, &samples, error))
        return false;
    std::string host_error;
    if (!host_buffer_set(name, channels, samples, &host_error)) {
        *error = "cannot fill the buffer " + q(name) + ": " + host_error;
        return false;
    }
    // A refill keeps the entry and its serial, and so its place in the order patch_teardown frees
    // buffers.
    if (it == p->names.end()) p->names[name] = patch_entry{nullptr, true, p->next_serial++};
    // Frames are samples over channels: 6 samples in 2 channels make 3 frames. run_get relies on a
    // shape being present for each buffer in p->names.
    p->buffer_shapes[name] = buffer_shape{channels, static_cast<int64_t>(samples.size()) / channels,
                                          rate};
    return true;
}

// The name, the class and the arguments are checked before the host builds anything, so those
// failures leave nothing to undo.
bool run_new(patch* p, const words& w, std::string* error) {
    const std::string& name = w[0].text;
    const std::string& class_name = w[1].text;
    if (!name_is_free(p, name, error)) return false;
    if (!host_find_class(class_name)) {
        *error = "unknown class " + q(class_name);
        return false;
    }
    const std::vector<atom> atoms = script_atoms(w, 2);
    if (!runner_objects_check(class_name, atoms, error)) return false;
    std::string host_error;
    // The new object has no address to look its name up by until it returns.
    p->creating = name;
    object* x = host_new_object(class_name, atoms, &host_error);
    // Cleared on failure as well, or a later lookup could take the failed object's name for that
    // of one still being created.
    p->creating.clear();
    if (!x) {
        *error = "cannot create " + class_name + (host_error.empty() ? "" : ": " + host_error);
        return false;
    }
    const auto named = p->names.insert_or_assign(name, patch_entry{x, false, p->next_serial++});
    // The pointer is to the key inside the names map. Map nodes do not move when others are
    // inserted or erased, so it holds until this entry goes; object_names must therefore be
    // dropped before names.
    p->object_names[x] = &named.first->first;
    return true;
}

bool run_free(patch* p, const words& w, std::string* error) {
    const auto it = p->names.find(w[0].text);
    if (it == p->names.end()) {
        *error = "no object or buffer is named " + q(w[0].text);
        return false;
    }
    if (it->second.is_buffer) {
        host_buffer_free(w[0].text);
        p->buffer_shapes.erase(w[0].text);
    } else {
        object* x = it->second.x;
        // The records go along with the object: reaches and feeds_dac follow these pointers, and
        // would otherwise read a freed object.
        std::erase_if(p->connections,
                      [x](const patch_connection& c) { return c.from == x || c.to == x; });
        host_free_object(x);
        p->object_names.erase(x);
    }
    // Erased last, since the branches above still use the entry through `it`, and object_names
    // points at its key.
    p->names.erase(it);
    return true;
}

// The two objects and indexes of a connect or disconnect statement.
bool connection_words(patch* p, const words& w, patch_connection* c, std::string* error) {
    // Words are A OUTLET B INLET. Both indexes are held to the int32 range, so the casts below
    // lose nothing. On failure *c may be half filled and must not be used.
    int64_t outlet = 0;
    int64_t inlet = 0;
    if (!find_object(p, w[0].text, &c->from, error) ||
        !integer_word(w[1], "OUTLET", 0, std::numeric_limits<int32_t>::max(), &outlet, error) ||
        !find_object(p, w[2].text, &c->to, error) ||
        !integer_word(w[3], "INLET", 0, std::numeric_limits<int32_t>::max(), &inlet, error))
        return false;
    c->outlet = static_cast<int32_t>(outlet);
    c->inlet = static_cast<int32_t>(inlet);
    return true;
}

bool run_connect(patch* p, const words& w, std::string* error) {
    patch_connection c{};
    if (!connection_words(p, w, &c, error)) return false;
    // Indexes count from 0: an object with 2 outlets takes OUTLET 0 or 1. Both ends are checked
    // here so that the message can say how many there are.
    const int32_t outlets = host_outlet_count(c.from);
    if (c.outlet >= outlets) {
        *error = q(w[0].text) + " has no outlet " + std::to_string(c.outlet) + " (it has " +
                 std::to_string(outlets) + ")";
        return false;
    }
    const int32_t inlets = host_inlet_count(c.to);
    if (c.inlet >= inlets) {
        *error = q(w[2].text) + " has no inlet " + std::to_string(c.inlet) + " (it has " +
                 std::to_string(inlets) + ")";
        return false;
    }
    // Asked before the host connects anything, since the search goes by the patch's own record: if
    // c.to already leads to c.from, the new connection would close a loop.
    if (reaches(p, c.to, c.from)) {
        *error = "connecting " + q(w[0].text) + " to " + q(w[2].text) + " makes a cycle";
        return false;
    }
    std::string host_error;
    if (!host_connect(c.from, c.outlet, c.to, c.inlet, &host_error)) {
        *error = "cannot connect " + q(w[0].text) + " to " + q(w[2].text) + ": " + host_error;
        return false;
    }
    // Recorded only once the host has accepted it, so the cycle search and feeds_dac do not see a
    // connection that failed.
    p->connections.insert(c);
    return true;
}

bool run_disconnect(patch* p, const words& w, std::string* error) {
    patch_connection c{};
    if (!connection_words(p, w, &c, error)) return false;
    std::string host_error;
    // Indexes are not compared with the outlet and inlet counts here; the host's answer decides.
    // The record is erased only after it succeeds.
    if (!host_disconnect(c.from, c.outlet, c.to, c.inlet, &host_error)) {
        *error = "cannot disconnect " + q(w[0].text) + " from " + q(w[2].text) + ": " +
                 host_error;
        return false;
    }
    p->connections.erase(c);
    return true;
}

bool run_send(patch* p, const words& w, std::string* error) {
    // NAME:INLET; a quoted word is a name as it stands.
    std::string name = w[0].text;
    int64_t inlet = 0;
    // The last colon counts, and only with nothing but digits after it: osc:2 is inlet 2 of osc,
    // a:b:3 is inlet 3 of a:b, while a:b and a: are names as they stand.
    const size_t colon = name.rfind(':');
    if (!w[0].quoted && colon != std::string::npos && colon + 1 < name.size() &&
        name.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        const std::string digits = name.substr(colon + 1);
        // Ten digits at most reach strtoll, and 9999999999 fits in 64 bits, so the range test
        // below sees the true value. Longer runs of digits become -1 and are refused by the same
        // test, leading zeros or not.
        inlet = digits.size() > 10 ? -1 : std::strtoll(digits.c_str(), nullptr, 10);
        if (inlet < 0 || inlet > std::numeric_limits<int32_t>::max()) {
            *error = "INLET is too large in " + q(w[0].text);
            return false;
        }
        name.resize(colon);
    }
    object* x = nullptr;
    if (!find_object(p, name, &x, error)) return false;

    const atom first = script_atom(w[1]);
    std::string selector;
    std::vector<atom> atoms;
    // A leading number is itself data, so the atoms start at that word: "send x 5" sends int with
    // 5, and "send x 5 6" sends list with 5 and 6. Otherwise the word is the selector and the
    // atoms start after it: "send x foo 1" sends foo with 1.
    if (first.a_type == TYPE_INTEGER || first.a_type == TYPE_FLOAT) {
        // A number alone is "int" or "float"; with more words, a "list".
        selector = w.size() > 2 ? "list" : first.a_type == TYPE_INTEGER ? "int" : "float";
        atoms = script_atoms(w, 1);
    } else {
        selector = w[1].text;
        atoms = script_atoms(w, 2);
    }
    std::string host_error;
    if (!host_send(x, inlet, selector, atoms, &host_error)) {
        *error = "cannot send " + q(selector) + " to " + q(name) + ": " + host_error;
        return false;
    }
    return true;
}

bool run_attr(patch* p, const words& w, std::string* error) {
    object* x = nullptr;
    if (!find_object(p, w[0].text, &x, error)) return false;
    std::string host_error;
    // A setter that refuses the value reports it in the host log itself; the
    // script goes on, as a patch would, unless it is strict.
    const int64_t result = host_attr_set(x, w[1].text, script_atoms(w, 2), &host_error);
    // A result of -1 has two meanings, told apart by host_error: with a message the attribute
    // could not be set and the statement fails; without one the value was refused, which fails
    // only under --strict.
    if (result == -1 && !host_error.empty()) {
        *error = "cannot set " + q(w[1].text) + " of " + q(w[0].text) + ": " + host_error;
        return false;
    }
    if (result == -1 && p->strict) {
        *error = "--strict: " + q(w[0].text) + " refused the value of " + q(w[1].text);
        return false;
    }
    return true;
}

// Text of an atom for a "get" line. 17 significant digits are enough to read the same double back,
// at the price of 0.1 printing as 0.10000000000000001. The longest number of either kind fits well
// inside the 64 bytes.
std::string atom_text(const atom& a) {
    char text[64];
    switch (a.a_type) {
    case TYPE_INTEGER:
        std::snprintf(text, sizeof text, "%" PRId64, a.a_w.w_long);
        return text;
    case TYPE_FLOAT:
        std::snprintf(text, sizeof text, "%.17g", a.a_w.w_float);
        return text;
    case TYPE_SYMBOL:
        return a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
    default:
        return "<object>";
    }
}

// Flushed line by line, so a program reading through a pipe gets each answer as its statement
// runs.
void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A buffer's frames, channels and samplerate: the file's rate, or the
// patch's for samples given in the script.
bool buffer_shape_get(const buffer_shape& shape, const std::string& what,
                      std::vector<atom>* value) {
    atom a{};
    if (what == "frames")
        atom_setlong(&a, shape.frames);
    else if (what == "channels")
        atom_setlong(&a, shape.channels);
    else if (what == "samplerate")
        atom_setfloat(&a, shape.rate > 0.0 ? shape.rate : host_samplerate());
    else
        return false;
    value->push_back(a);
    return true;
}

bool run_get(patch* p, const words& w, std::string* error) {
    object* x = nullptr;
    if (!find_object(p, w[0].text, &x, error)) return false;
    std::vector<atom> value;
    const bool is_buffer = p->names.at(w[0].text).is_buffer;
    // frames, channels and samplerate of a buffer come from the shape recorded by run_buffer.
    // buffer_shape_get returns false for other names without adding to value, so those are asked
    // of the host, as are all attributes of an object.
    if (!(is_buffer && buffer_shape_get(p->buffer_shapes.at(w[0].text), w[1].text, &value)) &&
        !host_attr_get(x, w[1].text, &value)) {
        *error = q(w[0].text) + " has no attribute " + q(w[1].text);
        return false;
    }
    std::string line = w[0].text;
    line.append(" ").append(w[1].text);
    for (const atom& a : value) line.append(" ").append(atom_text(a));
    print_line(line);
    return true;
}

bool run_assist(patch* p, const words& w, std::string* error) {
    object* x = nullptr;
    if (!find_object(p, w[0].text, &x, error)) return false;
    int64_t kind = 0;
    if (w[1].text == "inlet") {
        kind = ASSIST_INLET;
    } else if (w[1].text == "outlet") {
        kind = ASSIST_OUTLET;
    } else {
        *error = "expected inlet or outlet, not " + q(w[1].text);
        return false;
    }
    int64_t index = 0;
    if (!integer_word(w[2], "INDEX", 0, std::numeric_limits<int32_t>::max(), &index, error))
        return false;
    std::string text;
    // No text is not a failure: an empty line is printed, so that the output keeps one line for
    // each successful assist.
    if (!host_assist(x, kind, index, &text)) text.clear();
    print_line(text);
    return true;
}

bool run_dblclick(patch* p, const words& w, std::string* error) {
    object* x = nullptr;
    if (!find_object(p, w[0].text, &x, error)) return false;
    // An object without a double-click ignores it, as in a patcher.
    host_dblclick(x);
    return true;
}

// Whether a connection goes into a dac~, as the chain is built.
bool feeds_dac(const patch* p) {
    // Class names are compared as symbol pointers, which works because gensym gives the same
    // symbol for the same text.
    symbol* const dac_class = gensym("dac~");
    return std::any_of(p->connections.begin(), p->connections.end(),
                       [dac_class](const patch_connection& c) {
                           return object_classname(c.to) == dac_class;
                       });
}

bool run_dsp(patch* p, const words& w, std::string* error) {
    if (w[0].text == "off") {
        host_dsp_off();
        p->audio_on = false;
        return true;
    }
    if (w[0].text != "on") {
        *error = "expected on or off, not " + q(w[0].text);
        return false;
    }
    std::string host_error;
    if (!host_dsp_on(&host_error)) {
        // After a failed start audio counts as off, so a later render, if the script goes on,
        // takes the silent path instead of running a chain that was not built.
        p->audio_on = false;
        *error = "cannot start audio: " + host_error;
        return false;
    }
    p->audio_on = true;
    // What the chain was built with. Later samplerate and vectorsize statements change the host's
    // values but not these, and run_render needs the chain's.
    p->chain_rate = host_samplerate();
    p->chain_vector_size = host_vector_size();
    p->history.dsp_on = true;
    // Once true it stays true, even if the connection is removed later. A connection made after
    // this statement is not seen until the next "dsp on".
    p->history.dac_fed = p->history.dac_fed || feeds_dac(p);
    return true;
}

}  // namespace

// Turns N, Nms or Ns into a whole number of samples, rounding a part of a sample up. *samples is
// set only on success.
bool duration_samples(const std::string& text, double rate, int64_t* samples, std::string* error) {
    std::string number = text;
    double scale = 0.0;  // samples per unit; 0 for a plain sample count
    // "ms" is tried first because it also ends in "s". A bare "ms" is too short for this test,
    // loses its "s" in the next one, and is then refused as the non-number "m".
    if (number.size() > 2 && number.ends_with("ms")) {
        number.resize(number.size() - 2);
        scale = rate / 1000.0;
    } else if (number.size() > 1 && number.ends_with("s")) {
        number.resize(number.size() - 1);
        scale = rate;
    }
    const atom a = script_atom(script_word{number, false});
    // A count of samples past 32-bit range types as a float, but is still whole.
    const bool whole = a.a_type == TYPE_INTEGER ||
                       (a.a_type == TYPE_FLOAT && !number.empty() &&
                        number.find_first_not_of("0123456789", number[0] == '+' ? 1 : 0) ==
                            std::string::npos);
    // The character test keeps out spellings that might type as numbers without being plain
    // decimals, such as inf, nan or hexadecimal.
    const bool plain_number = (whole || a.a_type == TYPE_FLOAT) &&
                              number.find_first_not_of("+-0123456789.eE") == std::string::npos;
    const double value = atom_getfloat(&a);
    // Without a unit the count must be whole: 1.5 is refused where 1.5s is fine. The negated
    // comparison refuses NaN along with negative values.
    if (!plain_number || (scale == 0.0 && !whole) || !(value >= 0.0)) {
        *error = "DURATION must be N samples, Nms or Ns with N from 0, not " + q(text);
        return false;
    }
    double exact = scale == 0.0 ? value : value * scale;
    // 0.1s at 48000 Hz is 4800 samples, whatever the last bit of 0.1 says.
    const double nearest = std::round(exact);
    // The tolerance grows with the value, as rounding error does. A true fraction is kept for the
    // ceiling below: 1ms at 44100 Hz is 44.1 and becomes 45 samples, while 10ms is exactly 441.
    if (std::fabs(exact - nearest) <= 1e-9 * std::max(1.0, nearest)) exact = nearest;
    // Checked before the conversion to int64_t, which would be undefined for a value out of its
    // range, infinity included.
    if (exact > render_max_frames) {
        *error = "DURATION is too long: " + q(text);
        return false;
    }
    *samples = static_cast<int64_t>(std::ceil(exact));
    return true;
}

namespace {

// Renders whole vectors, either through the live player or in runs written to the output file.
// With audio off the same number of frames is written as silence.
bool run_render(patch* p, const words& w, std::string* error) {
    int64_t samples = 0;
    if (!duration_samples(w[0].text, p->output_rate, &samples, error)) return false;
    // Only a running chain can disagree with the file; silence has no rate of its own, so with
    // audio off the render goes ahead.
    if (p->audio_on && p->chain_rate != p->output_rate) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "audio runs at %.17g Hz but the file is at %.17g Hz; the chain takes a "
                      "new rate at dsp on, and the file keeps the rate of its first render",
                      p->chain_rate, p->output_rate);
        *error = text;
        return false;
    }
    const int64_t vector_size = p->audio_on ? p->chain_vector_size : host_vector_size();
    // Rounded up to whole vectors: 1000 samples at a vector size of 64 give (1000 + 63) / 64 = 16
    // vectors, so 1024 frames are written. A duration of 0 gives no vectors and the loop below
    // does not run.
    const int64_t vectors = (samples + vector_size - 1) / vector_size;
    ++p->history.renders;
    if (p->audio_on) ++p->history.renders_with_audio;
    if (p->live) return play_render(p->live, p, vectors * vector_size, error);
    // Refused before any audio runs, so that the file keeps a header that fits it.
    if (vectors * vector_size > sound_writer_room(p->output)) {
        *error = "the output file cannot hold " + std::to_string(vectors * vector_size) +
                 " more frames; it has room for " +
                 std::to_string(sound_writer_room(p->output)) + "; " +
                 sound_writer_room_hint(p->output, vectors * vector_size);
        return false;
    }
    // At a vector size of 64 a run is 256 vectors; the lower bound of 1 keeps the loop moving
    // should a vector be longer than a run.
    const int64_t chunk_vectors = std::max<int64_t>(1, render_chunk_frames / vector_size);
    // Starts as zeros, and with audio off nothing below writes to it, so those renders put out
    // silence.
    std::vector<double> frames(
        static_cast<size_t>(chunk_vectors * vector_size * p->output_channels), 0.0);

    progress_begin(&p->render_progress, p->path + ":" + std::to_string(p->line),
                   vectors * vector_size, p->output_rate);
    bool ok = true;
    for (int64_t done = 0; done < vectors && ok;) {
        const int64_t run = std::min(chunk_vectors, vectors - done);
        const int64_t count = run * vector_size;
        if (p->audio_on) {
            // The bus is given this run's memory before the vectors are computed and closed before
            // the frames are written, so the write sees the finished run.
            output_bus_begin(frames.data(), p->output_channels, count);
            host_run_vectors(run);
            output_bus_end();
        }
        ok = sound_writer_write(p->output, frames.data(), count, error);
        done += run;
        progress_update(&p->render_progress, done * vector_size);
    }
    // Reached after a failed write too, since the loop ends through `ok` and does not return, so
    // the progress line is closed either way.
    progress_end(&p->render_progress);
    return ok;
}

// One row of the statement table. The limits count the words run receives, without the keyword,
// and statement_run enforces them before the call.
struct statement_kind {
    const char* keyword;
    const char* usage;
    size_t min_words;  // after the keyword
    size_t max_words;
    bool (*run)(patch*, const words&, std::string*);
};

constexpr size_t any = std::numeric_limits<size_t>::max();

// The functions index their words up to min_words without checking, so lowering a minimum here
// needs a check in the function. statement_run puts usage between double quotes, which is why the
// two forms of buffer carry inner quotes of their own.
const statement_kind statements[] = {
    {"samplerate", "samplerate R", 1, 1, run_samplerate},
    {"vectorsize", "vectorsize N", 1, 1, run_vectorsize},
    {"buffer", "buffer NAME CHANNELS [SAMPLE ...]\" or \"buffer NAME file PATH", 2, any,
     run_buffer},
    {"new", "new NAME CLASS [ATOM ...]", 2, any, run_new},
    {"free", "free NAME", 1, 1, run_free},
    {"connect", "connect A OUTLET B INLET", 4, 4, run_connect},
    {"disconnect", "disconnect A OUTLET B INLET", 4, 4, run_disconnect},
    {"send", "send NAME[:INLET] SELECTOR [ATOM ...]", 2, any, run_send},
    {"attr", "attr NAME ATTRIBUTE [ATOM ...]", 2, any, run_attr},
    {"get", "get NAME ATTRIBUTE", 2, 2, run_get},
    {"assist", "assist NAME inlet|outlet INDEX", 3, 3, run_assist},
    {"dblclick", "dblclick NAME", 1, 1, run_dblclick},
    {"dsp", "dsp on|off", 1, 1, run_dsp},
    {"render", "render DURATION", 1, 1, run_render},
};

}  // namespace

// A relative path is taken from the given folder: a.wav with folder patches becomes patches/a.wav.
// Absolute paths, and any path when the folder is empty, come back unchanged.
std::string patch_resolve(const std::string& folder, const std::string& path) {
    const std::filesystem::path given(path);
    if (given.is_absolute() || folder.empty()) return path;
    return (std::filesystem::path(folder) / given).string();
}

// Gathers what the output needs from a line without running it. Lines must be passed in script
// order with the same plan, because plan->rendered decides which samplerate still counts: the last
// valid one before the first render.
void plan_output_line(output_plan* plan, const script_line& line, const std::string& folder) {
    const words& w = line.words;
    if (w.empty()) return;
    const std::string& keyword = w[0].text;
    if (keyword == "render") plan->rendered = true;
    double rate = 0.0;
    if (keyword == "samplerate" && w.size() == 2 && !plan->rendered && samplerate_of(w[1], &rate))
        plan->samplerate = rate;
    // The widest dac~ sets the channel count. Arguments that do not parse are passed over without
    // a message, and the plan keeps what it had.
    if (keyword == "new" && w.size() >= 3 && w[2].text == "dac~") {
        int32_t channels = 0;
        std::string error;
        if (dac_channels_from_atoms(script_atoms(w, 3), &channels, &error))
            plan->channels = std::max(plan->channels, channels);
    }
    // Here the words still include the keyword, unlike in the run functions, so the four words are
    // buffer NAME file PATH. The line number is kept with each path.
    if (keyword == "buffer" && w.size() == 4 && w[2].text == "file")
        plan->inputs.emplace_back(line.number, patch_resolve(folder, w[3].text));
}

// Finds the keyword in the table and calls its function with the remaining words. The line must
// hold at least one word, as words[0] is read unchecked; plan_output_line, by contrast, accepts an
// empty line.
bool statement_run(patch* p, const script_line& line, std::string* error) {
    const std::string& keyword = line.words[0].text;
    const words args(line.words.begin() + 1, line.words.end());
    // Set before the function runs, which uses it to place its warnings and the label of the
    // progress line.
    p->line = line.number;
    for (const statement_kind& kind : statements) {
        if (keyword != kind.keyword) continue;
        if (args.size() < kind.min_words || args.size() > kind.max_words) {
            *error = "wrong number of words: expected \"" + std::string(kind.usage) + "\"";
            return false;
        }
        return kind.run(p, args, error);
    }
    *error = "unknown statement " + q(keyword);
    return false;
}

void patch_teardown(patch* p) {
    // Audio stops before any object is freed, so that no chain is left running over freed objects.
    if (host_dsp_is_on()) host_dsp_off();
    p->audio_on = false;
    // Newest first; the names are not copied (a large patch would need their
    // room twice).
    using named = std::map<std::string, patch_entry>::value_type;
    // These pointers lead into p->names, so the map must not change until both loops below are
    // done.
    std::vector<const named*> order;
    order.reserve(p->names.size());
    for (const named& item : p->names) order.push_back(&item);
    std::sort(order.begin(), order.end(),
              [](const named* a, const named* b) { return a->second.serial > b->second.serial; });
    // Objects go in a first pass and buffers in a second, whatever their serials, so a buffer
    // outlives the objects that may refer to it.
    for (const named* item : order)
        if (!item->second.is_buffer) host_free_object(item->second.x);
    for (const named* item : order)
        if (item->second.is_buffer) host_buffer_free(item->first);
    // Cleared before names, whose keys it points to.
    p->object_names.clear();
    p->names.clear();
    p->connections.clear();
}

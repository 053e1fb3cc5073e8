// Top layer: assistance texts for the inlets and the outlet, and double-click,
// which opens the editor of the selected buffer. Main thread.
#include "object/assist.h"

#include "records/shared.h"
#include "records/symbols.h"

namespace {

const char* assist_text(int64_t kind, int64_t index) {
    if (kind == ASSIST_INLET && index == 0) return "(signal/float) Frequency";
    if (kind == ASSIST_INLET && index == 1) return "(signal/float) Phase (0-1)";
    return nullptr;
}

// The outlet says which playback modes are on, and what they cost.
const char* output_text(const oscillator* x) {
    const bool copies = shared_load(x->antialias) != 0;
    const bool cubic = shared_load(x->interpolation) == sym_cubic;
    if (copies && cubic) {
        return "(signal) Output, band-limited and cubic (up to about 4x the CPU)";
    }
    if (copies) return "(signal) Output, band-limited copies (up to about 4x the CPU)";
    if (cubic) return "(signal) Output, cubic interpolation (up to about 2.5x the CPU)";
    return "(signal) Output";
}

}  // namespace

void osc_assist(oscillator* x, void*, int64_t kind, int64_t index, char* text) {
    const char* s = kind == ASSIST_OUTLET && index == 0 ? output_text(x) : assist_text(kind, index);
    if (!s || !text) return;  // other inlets and outlets keep the host's text
    snprintf_zero(text, ASSIST_TEXT_CAPACITY, "%s", s);
}

void osc_dblclick(oscillator* x) {
    symbol* name = shared_load(x->buffer);
    object* b = name ? symbol_getthing(name) : nullptr;
    if (b && object_classname(b) == sym_buffer_class) buffer_view(b);
}

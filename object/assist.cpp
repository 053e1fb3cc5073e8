// Top layer: assistance texts for the inlets and the outlet, and double-click,
// which opens the editor of the selected buffer. Main thread.
#include "object/assist.h"

#include "records/shared.h"
#include "records/symbols.h"

namespace {

const char* assist_text(int64_t kind, int64_t index) {
    if (kind == ASSIST_INLET && index == 0) return "(signal/float) Frequency";
    if (kind == ASSIST_INLET && index == 1) return "(signal/float) Phase (0-1)";
    if (kind == ASSIST_OUTLET && index == 0) return "(signal) Output";
    return nullptr;
}

}  // namespace

void osc_assist(oscillator*, void*, int64_t kind, int64_t index, char* text) {
    const char* s = assist_text(kind, index);
    if (!s || !text) return;  // other inlets and outlets keep the host's text
    snprintf_zero(text, ASSIST_TEXT_CAPACITY, "%s", s);
}

void osc_dblclick(oscillator* x) {
    symbol* name = shared_load(x->buffer);
    object* b = name ? symbol_getthing(name) : nullptr;
    if (b && object_classname(b) == sym_buffer_class) buffer_view(b);
}

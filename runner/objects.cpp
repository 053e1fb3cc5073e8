// Registration and creation checks of the runner's own classes.
#include "runner/objects.h"

#include "runner/arith.h"
#include "runner/bufplay.h"
#include "runner/dac.h"
#include "runner/line.h"
#include "runner/phasor.h"
#include "runner/sig.h"

// Called once the host is initialised and before the module loads; line_new, for one, needs the
// class pointer that line_register stores here.
void runner_objects_register() {
    dac_register();
    sig_register();
    bufplay_register();
    arith_register();
    phasor_register();
    line_register();
}

bool runner_objects_check(const std::string& class_name, const std::vector<atom>& atoms,
                          std::string* error) {
    if (class_name == "dac~") {
        // Only the verdict counts here: the parsed channel count is dropped.
        int32_t channels = 0;
        return dac_channels_from_atoms(atoms, &channels, error);
    }
    if (class_name == "sig~") return sig_check_atoms(atoms, error);
    if (class_name == "bufplay~") return bufplay_check_atoms(atoms, error);
    if (class_name == "*~" || class_name == "+~") return arith_check_atoms(class_name, atoms, error);
    if (class_name == "phasor~") return phasor_check_atoms(atoms, error);
    if (class_name == "line~") return line_check_atoms(atoms, error);
    // A name not listed above, such as orvix~, passes with its atoms unchecked, so a new runner
    // class needs its own branch here.
    return true;
}

// Signal objects and the audio chain.
#pragma once

#include <cstdint>

#include "host/classes.h"

extern "C" {

// Header of a signal object's record.
struct signal_object {
    object z_ob;
    // Nonzero: the object's audio routine must do nothing. Set by the host on
    // the main thread, read by routines on the audio thread: both sides access
    // it as std::atomic_ref<int32_t> (relaxed).
    int32_t z_disabled;
    int32_t z_reserved;
};

struct dsp_chain;

// Audio routine form; outs[0] and ins[k] hold count samples. Inlet vectors
// are read-only (they may be another object's outlet or the host's zeros);
// a routine that is not disabled writes every outlet vector each call, whose
// earlier contents it must not rely on.
typedef void (*perform_routine)(void* x, dsp_chain* chain, double** ins, int32_t in_count,
                                double** outs, int32_t out_count, int32_t count, int64_t flags,
                                void* user_data);

// "dsp64" form: void dsp64(void* x, dsp_chain* chain, int16_t* connected,
//   double samplerate, int32_t max_vector_size, int64_t flags);
// connected[k] is nonzero when a signal reaches inlet k.
// "dspstate" form: void dspstate(void* x, int32_t state).

// Makes signal_count signal inlets (numbers still reach "float" and "int").
void z_dsp_setup(signal_object* x, int64_t signal_count);
// When it returns, x's routine is not running and will not run again.
void z_dsp_free(signal_object* x);
// Adds routine for x to the chain being built; called from "dsp64".
void dsp_add64(dsp_chain* chain, void* x, perform_routine routine, int64_t flags,
               void* user_data);
// The host's sample rate.
float sys_getsr();

}  // extern "C"

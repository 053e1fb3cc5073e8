// Everything a module may call.
#pragma once

#include "host/atoms.h"
#include "host/audio.h"
#include "host/buffers.h"
#include "host/classes.h"
#include "host/hashtab.h"
#include "host/memory.h"
#include "host/scheduling.h"
#include "host/symbols.h"

// The host calls this, the one export of a module, once after loading it.
#if defined(_WIN32)
#define HOST_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define HOST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

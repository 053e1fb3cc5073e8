// Top layer: the module entry, which the host calls once after loading.
#pragma once

#include "host/host.h"

HOST_MODULE_EXPORT void ext_main(void* unused);

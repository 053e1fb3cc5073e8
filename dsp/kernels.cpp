// DSP layer: which kernel path the processor runs.
#include "dsp/kernels.h"

#include <atomic>

namespace {

kernel_path best_path() {
    return kernel_path_available(kernel_path::avx2) ? kernel_path::avx2 : kernel_path::portable;
}

}  // namespace

std::atomic<kernel_path> kernel_path_chosen{best_path()};

bool kernel_path_available(kernel_path path) {
    if (path == kernel_path::portable) return true;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();  // this may run before the module's other constructors
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void kernel_path_force(kernel_path path) {
    if (kernel_path_available(path)) kernel_path_chosen.store(path, std::memory_order_relaxed);
}

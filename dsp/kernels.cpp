#include "dsp/kernels.h"

#include <atomic>

namespace {

kernel_path best_path() {
    return kernel_path_available(kernel_path::avx2) ? kernel_path::avx2 : kernel_path::portable;
}

std::atomic<kernel_path> chosen_path{best_path()};

}  // namespace

bool kernel_path_available(kernel_path path) {
    if (path == kernel_path::portable) return true;
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

kernel_path kernel_path_current() { return chosen_path.load(std::memory_order_relaxed); }

void kernel_path_force(kernel_path path) {
    if (kernel_path_available(path)) chosen_path.store(path, std::memory_order_relaxed);
}

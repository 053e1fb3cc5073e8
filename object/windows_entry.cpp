// Top layer: the library's entry routine on Windows. All set-up happens in
// ext_main; the loader is only asked to spare us thread notifications.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}

#endif  // _WIN32

// KQ417DLL.dll's entry: the scenario loads at the first library call; the
// dump is written when the process ends (or the library is unloaded).
#include <windows.h>

#include "sim.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    if (reason == DLL_PROCESS_DETACH) kq417sim::WriteExitOutputs();
    return TRUE;
}

// The library's load and unload notification (Windows only).
//
// Loading and unloading do no work: the recording is started and finished by the exported
// functions on the host's thread, and the host closes it before unloading. Every reason
// (process or thread, attach or detach) is accepted.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}

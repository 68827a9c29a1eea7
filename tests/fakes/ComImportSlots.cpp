// The import slots of the fake's COM functions (Windows only).
//
// The SDK declares CoInitializeEx and CoUninitialize as imported from a DLL, so the writer,
// compiled exactly as for framewriter.dll, calls them through a pointer named
// __imp__Name@ArgumentBytes that the import library of ole32 would provide. The test program
// links the fake instead of ole32: these pointers, filled at load time with the fake's own
// functions, are what those calls go through. This file and the fake are compiled with _OLE32_,
// under which the SDK declares the two functions as ordinary (not imported) ones.
#include "platform/MediaPlatform.h"

extern "C" {
// clang-format off
HRESULT(WINAPI* fakeCoInitializeExSlot)(LPVOID, DWORD) __asm__("__imp__CoInitializeEx@8") =
    &CoInitializeEx;
void(WINAPI* fakeCoUninitializeSlot)(void) __asm__("__imp__CoUninitialize@0") = &CoUninitialize;
// clang-format on
}

// Stand-in platform: every operation answers E_NOTIMPL until the real one is linked.
#include "platform/MediaPlatform.h"

HRESULT CoInitializeEx(LPVOID, DWORD) { return E_NOTIMPL; }
void CoUninitialize() {}
HRESULT MFStartup(ULONG, DWORD) { return E_NOTIMPL; }
HRESULT MFShutdown() { return E_NOTIMPL; }
HRESULT MFCreateSinkWriterFromURL(LPCWSTR, IMFByteStream*, IMFAttributes*, IMFSinkWriter** pp) {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
}
HRESULT MFCreateMediaType(IMFMediaType** pp) { if (pp) *pp = nullptr; return E_NOTIMPL; }
HRESULT MFCreateMemoryBuffer(DWORD, IMFMediaBuffer** pp) { if (pp) *pp = nullptr; return E_NOTIMPL; }
HRESULT MFCreateSample(IMFSample** pp) { if (pp) *pp = nullptr; return E_NOTIMPL; }
HRESULT MFCopyImage(BYTE*, LONG, const BYTE*, LONG, DWORD, DWORD) { return E_NOTIMPL; }
HRESULT MFFrameRateToAverageTimePerFrame(UINT32, UINT32, UINT64*) { return E_NOTIMPL; }

// A stand-in for the system's mfreadwrite.dll, for the host test: a platform whose sink writer
// creates its output file at once, as Media Foundation does, but cannot take an input type
// (SetInputMediaType answers E_NOTIMPL), as Wine 10's Media Foundation answers. Wine loads it
// from the host program's folder instead of its own DLL when told to (mfreadwrite=n); the rest
// of Media Foundation (mfplat) stays the system's.
#include <windows.h>
#include <mferror.h>
#include <mfidl.h>  // before mfreadwrite.h, which uses its interfaces
#include <mfreadwrite.h>

#include <new>

namespace {

class SinkWriter final : public IMFSinkWriter {
public:
    explicit SinkWriter(HANDLE file) : file(file) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMFSinkWriter) {
            *object = static_cast<IMFSinkWriter*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) {
            CloseHandle(file);  // as the platform lets go of the file with its last reference
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* streamIndex) override {
        if (type == nullptr || streamIndex == nullptr) return E_POINTER;
        *streamIndex = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD, IMFMediaType*, IMFAttributes*) override {
        return E_NOTIMPL;
    }
    // Without an input type there is nothing to write.
    HRESULT STDMETHODCALLTYPE BeginWriting() override { return MF_E_INVALIDREQUEST; }
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD, IMFSample*) override {
        return MF_E_INVALIDREQUEST;
    }
    HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD, LONGLONG) override {
        return MF_E_INVALIDREQUEST;
    }
    HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD, void*) override { return MF_E_INVALIDREQUEST; }
    HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD) override { return MF_E_INVALIDREQUEST; }
    HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return MF_E_INVALIDREQUEST; }
    HRESULT STDMETHODCALLTYPE Finalize() override { return MF_E_INVALIDREQUEST; }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStatistics(DWORD, MF_SINK_WRITER_STATISTICS*) override {
        return E_NOTIMPL;
    }

private:
    ~SinkWriter() = default;

    HANDLE file;  // the output file, open for writing while the sink writer lives
    LONG references = 1;
};

}  // namespace

HRESULT WINAPI MFCreateSinkWriterFromURL(const WCHAR* url, IMFByteStream*, IMFAttributes*,
                                         IMFSinkWriter** writer) {
    if (writer == nullptr) return E_POINTER;
    *writer = nullptr;
    if (url == nullptr) return E_INVALIDARG;
    // Created, or emptied when it is there, before anything is known of the stream.
    HANDLE file = CreateFileW(url, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    *writer = new (std::nothrow) SinkWriter(file);
    if (*writer == nullptr) {
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

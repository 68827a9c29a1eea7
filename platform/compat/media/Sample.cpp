// Samples.
#include "platform/compat/media/Sample.h"

#include "platform/compat/media/PlatformStartup.h"

#include <new>

namespace compat {

// Runs from Release once the count reaches zero, so it takes no lock. It drops the one reference
// AddBuffer took per entry; a buffer added twice is released twice.
Sample::~Sample() {
    for (IMFMediaBuffer* buffer : buffers) buffer->Release();
}

HRESULT Sample::GetSampleTime(LONGLONG* phnsSampleTime) {
    if (phnsSampleTime == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex);
    // A flag marks the time as set, because 0 is a valid time.
    if (!hasSampleTime) return MF_E_NO_SAMPLE_TIMESTAMP;
    *phnsSampleTime = sampleTime;
    return S_OK;
}

// Takes negative times too; SinkWriter::WriteSample checks the range.
HRESULT Sample::SetSampleTime(LONGLONG hnsSampleTime) {
    std::lock_guard<std::mutex> lock(mutex);
    sampleTime = hnsSampleTime;
    hasSampleTime = true;
    return S_OK;
}

HRESULT Sample::GetSampleDuration(LONGLONG* phnsSampleDuration) {
    if (phnsSampleDuration == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex);
    // SinkWriter::ConvertSample takes this failure to mean no duration and leaves its copy without
    // one.
    if (!hasSampleDuration) return MF_E_NO_SAMPLE_TIMESTAMP;
    *phnsSampleDuration = sampleDuration;
    return S_OK;
}

HRESULT Sample::SetSampleDuration(LONGLONG hnsSampleDuration) {
    std::lock_guard<std::mutex> lock(mutex);
    sampleDuration = hnsSampleDuration;
    hasSampleDuration = true;
    return S_OK;
}

HRESULT Sample::GetBufferCount(DWORD* pdwBufferCount) {
    if (pdwBufferCount == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex);
    *pdwBufferCount = static_cast<DWORD>(buffers.size());
    return S_OK;
}

HRESULT Sample::GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // With two buffers, indexes 0 and 1 pass and 2 is refused, leaving the caller a null pointer.
    if (dwIndex >= buffers.size()) return E_INVALIDARG;
    *ppBuffer = buffers[dwIndex];
    (*ppBuffer)->AddRef();
    return S_OK;
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* pBuffer) {
    if (pBuffer == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex);
    try {
        // The list grows before AddRef: if push_back throws, the list is unchanged and no
        // reference has been taken.
        buffers.push_back(pBuffer);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    pBuffer->AddRef();
    return S_OK;
}

}  // namespace compat

// Returns a new sample with no buffer, time or duration, with one reference for the caller.
HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    if (ppIMFSample == nullptr) return E_POINTER;
    *ppIMFSample = nullptr;
    if (!compat::IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    *ppIMFSample = new (std::nothrow) compat::Sample();
    // The nothrow new yields null when memory runs out, so the failure becomes a result code, not
    // an exception.
    return *ppIMFSample != nullptr ? S_OK : E_OUTOFMEMORY;
}

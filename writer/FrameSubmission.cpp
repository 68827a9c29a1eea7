// Frame submission: one host frame becomes one time-stamped sample of the stream.
#include "writer/Writer.h"

HRESULT Writer::AddFrame(const std::uint32_t* frame) {
    if (frame == nullptr) return E_POINTER;
    // Nothing may be called on the sink writer of a recording that did not open.
    if (sinkWriter == nullptr) return MF_E_NOT_INITIALIZED;

    currentFrame = frame;
    const LONGLONG rtDuration = static_cast<LONGLONG>(frameDuration);
    const HRESULT hr = WriteFrame(sinkWriter, streamIndex, rtStart, rtDuration);
    currentFrame = nullptr;
    if (FAILED(hr)) return hr;  // the next frame takes this frame's time

    rtStart += static_cast<LONGLONG>(frameDuration);
    return hr;
}

HRESULT Writer::WriteFrame(IMFSinkWriter* pWriter, DWORD streamIndex, const LONGLONG& rtStart,
                           const LONGLONG& rtDuration) {
    IMFSample* pSample = nullptr;
    IMFMediaBuffer* pBuffer = nullptr;

    // Rows are back to back in the host's memory and in the buffer. Construction has checked
    // that bufferBytes fits in 32 bits.
    const LONG rowBytes = static_cast<LONG>(4u * static_cast<std::uint32_t>(width));
    const DWORD bufferBytes = static_cast<DWORD>(rowBytes) * static_cast<DWORD>(height);

    HRESULT hr = MFCreateMemoryBuffer(bufferBytes, &pBuffer);

    BYTE* pData = nullptr;
    if (SUCCEEDED(hr)) hr = pBuffer->Lock(&pData, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        hr = MFCopyImage(pData, rowBytes, reinterpret_cast<const BYTE*>(currentFrame), rowBytes,
                         static_cast<DWORD>(rowBytes), static_cast<DWORD>(height));
    }
    // Unlocked whatever Lock or the copy answered; the result carries nothing for the frame.
    if (pBuffer != nullptr) pBuffer->Unlock();

    if (SUCCEEDED(hr)) hr = pBuffer->SetCurrentLength(bufferBytes);
    if (SUCCEEDED(hr)) hr = MFCreateSample(&pSample);
    if (SUCCEEDED(hr)) hr = pSample->AddBuffer(pBuffer);
    if (SUCCEEDED(hr)) hr = pSample->SetSampleTime(rtStart);
    if (SUCCEEDED(hr)) hr = pSample->SetSampleDuration(rtDuration);
    if (SUCCEEDED(hr)) hr = pWriter->WriteSample(streamIndex, pSample);

    ReleaseAndClear(pSample);
    ReleaseAndClear(pBuffer);
    return hr;
}

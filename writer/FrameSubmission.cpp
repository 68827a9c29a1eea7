// Frame submission: one host frame becomes one time-stamped sample of the stream.
#include "writer/Writer.h"

#include "common/FailureWords.h"

#include <cstddef>

HRESULT Writer::AddFrame(const void* frame) { return AddFrameAt(frame, kFollowsTheRate); }

HRESULT Writer::AddFrameAt(const void* frame, LONGLONG time) {
    using failure_words::Seconds;
    using failure_words::Set;
    if (frame == nullptr) {
        Set(E_POINTER, "the frame is NULL");
        return E_POINTER;
    }
    // Nothing may be called on the sink writer of a recording that did not open.
    if (sinkWriter == nullptr) {
        Set(MF_E_NOT_INITIALIZED, "no recording is open: its start-up failed with 0x%08lX",
            static_cast<unsigned long>(static_cast<std::uint32_t>(startupResult)));
        return MF_E_NOT_INITIALIZED;
    }
    // A time of its own: the stream can show frames only one after the other, from its start.
    const bool ownTime = time != kFollowsTheRate;
    if (ownTime && (time < 0 || time > kLatestFrameTime)) {
        Set(E_INVALIDARG, "time %s s: from 0 to 2^62 units of 100 ns (some 14,600 years)",
            Seconds(time).text);
        return E_INVALIDARG;
    }
    if (ownTime && time <= previousFrameTime) {
        Set(E_INVALIDARG, "time %s s is not after the last frame's %s s", Seconds(time).text,
            Seconds(previousFrameTime).text);
        return E_INVALIDARG;
    }
    const LONGLONG sampleTime = ownTime ? time : rtStart;

    currentFrame = static_cast<const BYTE*>(frame);
    const LONGLONG rtDuration = static_cast<LONGLONG>(frameDuration);
    const HRESULT hr = WriteFrame(sinkWriter, streamIndex, sampleTime, rtDuration);
    currentFrame = nullptr;
    if (FAILED(hr)) return hr;  // the next frame takes this frame's time

    previousFrameTime = sampleTime;
    rtStart = sampleTime + static_cast<LONGLONG>(frameDuration);
    return hr;
}

HRESULT Writer::WriteFrame(IMFSinkWriter* pWriter, DWORD streamIndex, const LONGLONG& rtStart,
                           const LONGLONG& rtDuration) {
    IMFSample* pSample = nullptr;
    IMFMediaBuffer* pBuffer = nullptr;

    // The buffer takes the host's layout as it is, padding included, so that the stride the
    // input type states holds for it. Check() has made sure that the frame's bytes fit in 32
    // bits.
    const DWORD bufferBytes = static_cast<DWORD>(settings.FrameBytes());
    FramePlane planes[3];
    const int planeCount = settings.Planes(planes);

    HRESULT hr = MFCreateMemoryBuffer(bufferBytes, &pBuffer);

    BYTE* pData = nullptr;
    if (SUCCEEDED(hr)) hr = pBuffer->Lock(&pData, nullptr, nullptr);
    // Each plane's rows, without what pads them: the host need not have bytes after the last
    // row's pixels.
    for (int plane = 0; SUCCEEDED(hr) && plane < planeCount; ++plane) {
        const FramePlane& p = planes[plane];
        const BYTE* source = currentFrame + p.offset;
        LONG sourceStride = static_cast<LONG>(p.stride);
        // Read from the host's last row upwards: the same one copy, in the other order.
        if (p.turnedOver && p.rows > 0) {
            source += static_cast<std::size_t>(p.stride) * (p.rows - 1);
            sourceStride = -sourceStride;
        }
        hr = MFCopyImage(pData + p.offset, static_cast<LONG>(p.stride), source, sourceStride,
                         p.rowBytes, p.rows);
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

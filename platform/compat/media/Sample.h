// Samples: an ordered list of buffers with a presentation time and a duration (100-ns units).
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_SAMPLE_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_SAMPLE_H

#include "platform/MediaPlatform.h"
#include "platform/compat/media/RefCounted.h"

#include <mutex>
#include <vector>

namespace compat {

class Sample final : public RefCounted<IMFSample> {
public:
    Sample() = default;

    // MF_E_NO_SAMPLE_TIMESTAMP until SetSampleTime; 100-ns units.
    HRESULT GetSampleTime(LONGLONG* phnsSampleTime) override;
    HRESULT SetSampleTime(LONGLONG hnsSampleTime) override;
    // MF_E_NO_SAMPLE_TIMESTAMP until SetSampleDuration; 100-ns units.
    HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) override;
    HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) override;
    HRESULT GetBufferCount(DWORD* pdwBufferCount) override;
    // E_INVALIDARG for an index past the last buffer.
    HRESULT GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override;
    // The sample keeps a reference to the buffer until it is destroyed.
    HRESULT AddBuffer(IMFMediaBuffer* pBuffer) override;

private:
    ~Sample() override;

    std::mutex mutex;
    std::vector<IMFMediaBuffer*> buffers;  // one reference each, owned
    LONGLONG sampleTime = 0;               // 100-ns units
    LONGLONG sampleDuration = 0;           // 100-ns units
    bool hasSampleTime = false;
    bool hasSampleDuration = false;
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_SAMPLE_H

// Memory buffers: a block of bytes of fixed maximum length and a current length of valid data.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_MEMORYBUFFER_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_MEMORYBUFFER_H

#include "platform/MediaPlatform.h"
#include "platform/compat/media/RefCounted.h"

#include <atomic>
#include <cstddef>

namespace compat {

class MemoryBuffer final : public RefCounted<IMFMediaBuffer> {
public:
    // Allocates `maxLength` bytes (not cleared: their content is undefined until written);
    // returns null when there is no memory. The buffer starts with one reference.
    static MemoryBuffer* Create(DWORD maxLength);

    // The memory stays valid until the buffer is destroyed; the lock does not pin it, it only
    // marks the caller's access, and each Lock must be balanced by one Unlock.
    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override;
    // MF_E_INVALIDREQUEST when the buffer is not locked.
    HRESULT Unlock() override;
    HRESULT GetCurrentLength(DWORD* pcbCurrentLength) override;
    // E_INVALIDARG beyond the maximum length (the current length is then unchanged).
    HRESULT SetCurrentLength(DWORD cbCurrentLength) override;
    HRESULT GetMaxLength(DWORD* pcbMaxLength) override;

private:
    MemoryBuffer(BYTE* bytes, DWORD maxLength);
    ~MemoryBuffer() override;

    BYTE* const bytes;  // owned, from the buffer pool; maxLength bytes (at least one: never null)
    const DWORD maxLength;
    std::atomic<DWORD> currentLength{0};
    std::atomic<int> lockCount{0};
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_MEMORYBUFFER_H

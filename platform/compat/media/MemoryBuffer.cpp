// Memory buffers.
#include "platform/compat/media/MemoryBuffer.h"

#include "platform/compat/media/BufferPool.h"
#include "platform/compat/media/PlatformStartup.h"

#include <new>

namespace compat {

// Takes the memory before the object, so a MemoryBuffer never exists without its bytes. A
// maxLength of 0 still gets a block.
MemoryBuffer* MemoryBuffer::Create(DWORD maxLength) {
    BYTE* bytes = TakeBufferMemory(maxLength);
    if (bytes == nullptr) return nullptr;
    MemoryBuffer* buffer = new (std::nothrow) MemoryBuffer(bytes, maxLength);
    // No destructor will run for an object that was not made, so the block is handed back here.
    if (buffer == nullptr) GiveBackBufferMemory(bytes, maxLength);
    return buffer;
}

MemoryBuffer::MemoryBuffer(BYTE* bytes, DWORD maxLength) : bytes(bytes), maxLength(maxLength) {}

// Must pass the same size the block was taken with, since the pool reuses blocks by exact size.
MemoryBuffer::~MemoryBuffer() { GiveBackBufferMemory(bytes, maxLength); }

HRESULT MemoryBuffer::Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) {
    if (ppbBuffer == nullptr) return E_POINTER;
    // The count never blocks or refuses a Lock: several callers may hold the buffer at once and
    // get the same pointer.
    lockCount.fetch_add(1);
    *ppbBuffer = bytes;
    if (pcbMaxLength != nullptr) *pcbMaxLength = maxLength;
    if (pcbCurrentLength != nullptr) *pcbCurrentLength = currentLength.load();
    return S_OK;
}

// A plain decrement could take the count below zero when two threads unlock together. A failed
// exchange reloads `count`, so with a count of 1 one thread brings it to 0 and the other sees 0
// and is refused.
HRESULT MemoryBuffer::Unlock() {
    int count = lockCount.load();
    do {
        if (count == 0) return MF_E_INVALIDREQUEST;
    } while (!lockCount.compare_exchange_weak(count, count - 1));
    return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* pcbCurrentLength) {
    if (pcbCurrentLength == nullptr) return E_POINTER;
    *pcbCurrentLength = currentLength.load();
    return S_OK;
}

HRESULT MemoryBuffer::SetCurrentLength(DWORD cbCurrentLength) {
    // Keeps the current length within the block, so readers may trust it as a bound.
    if (cbCurrentLength > maxLength) return E_INVALIDARG;
    currentLength.store(cbCurrentLength);
    return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* pcbMaxLength) {
    if (pcbMaxLength == nullptr) return E_POINTER;
    *pcbMaxLength = maxLength;
    return S_OK;
}

}  // namespace compat

// Returns a new buffer of cbMaxLength bytes, current length 0, with one reference for the caller.
// Its memory may be that of a released buffer of the same size (see BufferPool.h).
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    if (!compat::IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    *ppBuffer = compat::MemoryBuffer::Create(cbMaxLength);
    return *ppBuffer != nullptr ? S_OK : E_OUTOFMEMORY;
}

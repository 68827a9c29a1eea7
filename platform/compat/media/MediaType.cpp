// Media types and their attributes.
#include "platform/compat/media/MediaType.h"

#include "platform/compat/media/PlatformStartup.h"

#include <new>

namespace compat {

// The pointer leads into the vector, so it holds only while the lock is held and until an
// attribute is added, which may move the elements.
MediaType::Attribute* MediaType::Find(REFGUID key) {
    for (Attribute& attribute : attributes) {
        if (attribute.key == key) return &attribute;
    }
    return nullptr;
}

// Copies the whole attribute out under the lock, so the getters can use it after the lock is
// released without seeing a half-finished Write.
HRESULT MediaType::Read(REFGUID key, ValueType type, Attribute* pCopy) {
    std::lock_guard<std::mutex> lock(mutex);
    const Attribute* attribute = Find(key);
    if (attribute == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (attribute->type != type) return MF_E_INVALIDTYPE;
    *pCopy = *attribute;
    return S_OK;
}

// Looking up and adding happen under one lock; otherwise two threads setting the same new key
// could both add it, and Find would only ever see the first.
HRESULT MediaType::Write(const Attribute& attribute) {
    std::lock_guard<std::mutex> lock(mutex);
    if (Attribute* existing = Find(attribute.key)) {
        *existing = attribute;
        return S_OK;
    }
    // A push_back that fails leaves the vector as it was, so the attributes already set survive.
    try {
        attributes.push_back(attribute);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MediaType::GetUINT32(REFGUID key, UINT32* pValue) {
    if (pValue == nullptr) return E_POINTER;
    Attribute attribute;
    const HRESULT hr = Read(key, ValueType::Uint32, &attribute);
    // The cast loses nothing: only SetUINT32 stores an attribute of type Uint32, and it widens a
    // UINT32 into `number`.
    if (SUCCEEDED(hr)) *pValue = static_cast<UINT32>(attribute.number);
    return hr;
}

HRESULT MediaType::GetUINT64(REFGUID key, UINT64* pValue) {
    if (pValue == nullptr) return E_POINTER;
    Attribute attribute;
    const HRESULT hr = Read(key, ValueType::Uint64, &attribute);
    if (SUCCEEDED(hr)) *pValue = attribute.number;
    return hr;
}

HRESULT MediaType::GetGUID(REFGUID key, GUID* pValue) {
    if (pValue == nullptr) return E_POINTER;
    Attribute attribute;
    const HRESULT hr = Read(key, ValueType::Guid, &attribute);
    if (SUCCEEDED(hr)) *pValue = attribute.guid;
    return hr;
}

HRESULT MediaType::SetUINT32(REFGUID key, UINT32 value) {
    // The field the type does not use is zeroed, so replacing a GUID by a number leaves no trace
    // of the old value.
    return Write(Attribute{key, ValueType::Uint32, value, GUID{}});
}

HRESULT MediaType::SetUINT64(REFGUID key, UINT64 value) {
    return Write(Attribute{key, ValueType::Uint64, value, GUID{}});
}

HRESULT MediaType::SetGUID(REFGUID key, REFGUID value) {
    return Write(Attribute{key, ValueType::Guid, 0, value});
}

}  // namespace compat

// Returns a new, empty media type with one reference for the caller.
HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    if (ppMFType == nullptr) return E_POINTER;
    *ppMFType = nullptr;
    // The out-pointer is already null at this point, so a caller that ignores the failure does not
    // hold a stale pointer.
    if (!compat::IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    *ppMFType = new (std::nothrow) compat::MediaType();
    return *ppMFType != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Returns a new, empty attribute store with one reference for the caller: a media type that
// describes nothing, as every media type is an attribute store.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
    if (ppMFAttributes == nullptr) return E_POINTER;
    *ppMFAttributes = nullptr;
    // Needs the platform started, just as MFCreateMediaType does, and leaves the out-pointer null
    // on failure.
    if (!compat::IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    *ppMFAttributes = new (std::nothrow) compat::MediaType();
    return *ppMFAttributes != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Media types: typed attribute stores describing a stream.
//
// Each attribute is a key (GUID) with one value of one type: UINT32, UINT64 or GUID. Setting a
// key replaces its value and type. A getter answers MF_E_ATTRIBUTENOTFOUND for a key that is
// not set and MF_E_INVALIDTYPE for a key set with another type; the out-value is untouched then.
// The store is guarded by a lock, so a type may be read on one thread and set on another.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_MEDIATYPE_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_MEDIATYPE_H

#include "platform/MediaPlatform.h"
#include "platform/compat/media/RefCounted.h"

#include <mutex>
#include <vector>

namespace compat {

class MediaType final : public RefCounted<IMFMediaType> {
public:
    MediaType() = default;

    HRESULT GetUINT32(REFGUID key, UINT32* pValue) override;
    HRESULT GetUINT64(REFGUID key, UINT64* pValue) override;
    HRESULT GetGUID(REFGUID key, GUID* pValue) override;
    HRESULT SetUINT32(REFGUID key, UINT32 value) override;
    HRESULT SetUINT64(REFGUID key, UINT64 value) override;
    HRESULT SetGUID(REFGUID key, REFGUID value) override;

private:
    enum class ValueType { Uint32, Uint64, Guid };
    struct Attribute {
        GUID key;
        ValueType type;
        UINT64 number;  // the UINT32 or UINT64 value
        GUID guid;      // the GUID value
    };

    // Finds the attribute of `key` with the lock held; null when it is not set.
    Attribute* Find(REFGUID key);
    // Reads the attribute of `key` if it has `type`; returns S_OK or the getters' failure.
    HRESULT Read(REFGUID key, ValueType type, Attribute* pCopy);
    // Sets or replaces the attribute; returns S_OK or E_OUTOFMEMORY.
    HRESULT Write(const Attribute& attribute);

    std::mutex mutex;
    std::vector<Attribute> attributes;  // in the order first set; a handful at most
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_MEDIATYPE_H

// Reference counting shared by every object of the Linux platform.
//
// An object starts with one reference, owned by whoever created it; AddRef adds one, Release
// drops one and deletes the object when none is left. The count is atomic because the objects
// may be released on another thread than the one that created them.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_REFCOUNTED_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_REFCOUNTED_H

#include "platform/MediaPlatform.h"

#include <atomic>

namespace compat {

template <typename Interface>
class RefCounted : public Interface {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // Both return the new count, for diagnostics only.
    ULONG AddRef() override { return referenceCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG remaining = referenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) delete this;
        return remaining;
    }

protected:
    RefCounted() = default;
    ~RefCounted() override = default;

private:
    std::atomic<ULONG> referenceCount{1};
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_REFCOUNTED_H

// MFStartup and MFShutdown: a process-wide count of start-ups.
//
// The platform counts start-ups as the real one does: each MFStartup is balanced by one
// MFShutdown, on any thread, and the platform stays started until the last one. Objects created
// while it was started stay usable until released.
#include "platform/compat/media/PlatformStartup.h"

#include "platform/MediaPlatform.h"
#include "platform/compat/media/BufferPool.h"

#include <atomic>

namespace {

std::atomic<unsigned> startupCount{0};

}  // namespace

namespace compat {

bool IsPlatformStarted() { return startupCount.load() > 0; }

}  // namespace compat

// Every version and flag is accepted: nothing here depends on them.
HRESULT MFStartup(ULONG /*Version*/, DWORD /*dwFlags*/) {
    startupCount.fetch_add(1);
    return S_OK;
}

// Returns MF_E_PLATFORM_NOT_INITIALIZED, and changes nothing, when there is no start-up to end.
HRESULT MFShutdown() {
    unsigned count = startupCount.load();
    do {
        if (count == 0) return MF_E_PLATFORM_NOT_INITIALIZED;
    } while (!startupCount.compare_exchange_weak(count, count - 1));
    // The last shutdown gives the recycled frame memory back to the system.
    if (count == 1) compat::ReleaseBufferMemory();
    return S_OK;
}

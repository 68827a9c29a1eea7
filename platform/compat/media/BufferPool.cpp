// Recycled memory for media buffers.
#include "platform/compat/media/BufferPool.h"

#include "platform/compat/media/PlatformStartup.h"

#include <mutex>
#include <new>
#include <vector>

namespace compat {

namespace {

// Alignment of every block, for the vector code that converts pixels.
constexpr std::size_t kAlignment = 64;

struct KeptBlock {
    std::uint8_t* block;
    std::size_t bytes;
};

std::mutex poolMutex;
std::vector<KeptBlock> keptBlocks;  // oldest first
std::size_t keptBytes = 0;

std::size_t Allocated(std::size_t bytes) { return bytes == 0 ? 1 : bytes; }

void FreeBlock(std::uint8_t* block) { ::operator delete(block, std::align_val_t(kAlignment)); }

}  // namespace

std::uint8_t* TakeBufferMemory(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        for (auto kept = keptBlocks.rbegin(); kept != keptBlocks.rend(); ++kept) {
            if (kept->bytes == bytes) {
                std::uint8_t* block = kept->block;
                keptBytes -= bytes;
                keptBlocks.erase(std::next(kept).base());
                return block;
            }
        }
    }
    return static_cast<std::uint8_t*>(
        ::operator new(Allocated(bytes), std::align_val_t(kAlignment), std::nothrow));
}

void GiveBackBufferMemory(std::uint8_t* block, std::size_t bytes) {
    if (block == nullptr) return;
    // A buffer outliving the platform gives its memory straight back to the system.
    if (!IsPlatformStarted() || bytes > kMaxKeptBufferBytes) {
        FreeBlock(block);
        return;
    }
    std::vector<std::uint8_t*> dropped;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        keptBlocks.push_back(KeptBlock{block, bytes});
        keptBytes += bytes;
        // Oldest first: blocks of a size no longer in use go before the current ones.
        while (keptBlocks.size() > kMaxKeptBufferBlocks || keptBytes > kMaxKeptBufferBytes) {
            dropped.push_back(keptBlocks.front().block);
            keptBytes -= keptBlocks.front().bytes;
            keptBlocks.erase(keptBlocks.begin());
        }
    }
    for (std::uint8_t* old : dropped) FreeBlock(old);
}

void ReleaseBufferMemory() {
    std::vector<KeptBlock> all;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        all.swap(keptBlocks);
        keptBytes = 0;
    }
    for (const KeptBlock& kept : all) FreeBlock(kept.block);
}

}  // namespace compat

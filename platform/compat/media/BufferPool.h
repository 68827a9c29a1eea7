// Recycled memory for media buffers.
//
// The writer creates a new buffer for every frame, and a frame of 1280 x 720 is 3.7 MB: fresh
// memory of that size comes from the system as new pages, which the frame's copy then pays to
// fault in, every frame. So the memory of a released buffer is kept for the next buffer of the
// same size. The pool is bounded (a few blocks, a byte budget) and emptied when the platform
// shuts down for the last time.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_BUFFERPOOL_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_BUFFERPOOL_H

#include <cstddef>
#include <cstdint>

namespace compat {

// What the pool keeps at most: enough for the sink writer's queue of samples and the frames in
// flight around it.
constexpr std::size_t kMaxKeptBufferBlocks = 12;
constexpr std::size_t kMaxKeptBufferBytes = 192u * 1024u * 1024u;

// At least `bytes` (one at least) bytes aligned for vector code, recycled when a block of that
// size is free; null when there is no memory. Content is undefined. Thread-safe.
std::uint8_t* TakeBufferMemory(std::size_t bytes);

// Hands back a block from TakeBufferMemory of the same `bytes`, to keep or free. Thread-safe.
void GiveBackBufferMemory(std::uint8_t* block, std::size_t bytes);

// Frees every kept block.
void ReleaseBufferMemory();

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_BUFFERPOOL_H

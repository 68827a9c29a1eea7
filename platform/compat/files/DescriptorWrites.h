// Writes to the recording's file through its descriptor that the process's file size limit
// (RLIMIT_FSIZE) cannot end: a write past the limit would make the system send SIGXFSZ, which
// ends the host unless it ignores the signal, on whichever thread writes. These stop at the
// limit itself, as the system's write would, and fail with EFBIG.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_FILES_DESCRIPTORWRITES_H
#define FRAMEWRITER_PLATFORM_COMPAT_FILES_DESCRIPTORWRITES_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace compat {

// Bytes of `size` that a write at `position` may put in the file before the process's file size
// limit (RLIMIT_FSIZE): 0 when the position is at or past it.
std::size_t RoomBeforeSizeLimit(off_t position, std::size_t size);

// Writes all of `size` bytes, at `offset` or (for -1) at the descriptor's position, again after
// an interrupted or partial write; returns 0 or the errno of the failure (EFBIG at the file size
// limit).
int WriteAll(int descriptor, const std::uint8_t* data, std::size_t size, off_t offset = -1);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_FILES_DESCRIPTORWRITES_H

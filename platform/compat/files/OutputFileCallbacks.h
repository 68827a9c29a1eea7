// The libavformat I/O contexts of the recording's file: the writer that the muxer writes through
// (held in memory until the first frame, then written through the file's descriptor and synced
// every kSyncIntervalSeconds), and the reader that reads the file back. Their callbacks are
// OutputFile's own (OutputFile::Writer, OutputFile::ReadBack); what they share with other I/O
// contexts over bytes of their own is here.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_FILES_OUTPUTFILECALLBACKS_H
#define FRAMEWRITER_PLATFORM_COMPAT_FILES_OUTPUTFILECALLBACKS_H

#include <cstdint>

namespace compat {

// A seek callback's answer for bytes that are `end` long, read or written at *pPosition
// (libavformat's `whence`: AVSEEK_SIZE, or SEEK_SET, SEEK_CUR or SEEK_END with AVSEEK_FORCE
// allowed): the size for AVSEEK_SIZE; else the new position, also stored in *pPosition, or
// AVERROR(EINVAL) for a position before the start or an unknown `whence`.
std::int64_t SeekWithin(std::int64_t* pPosition, std::int64_t end, std::int64_t offset, int whence);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_FILES_OUTPUTFILECALLBACKS_H

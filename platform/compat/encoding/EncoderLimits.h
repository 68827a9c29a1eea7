// The system's limits of threads and memory, as each encoder meets them.
//
// No encoder of this FFmpeg says well that it met a limit: libx264 keeps the threads it has
// started for the life of the process when one more is refused while it opens; libx265 waits
// for ever for a frame thread it could not start, and crashes on allocations it does not check;
// libaom and libvpx start their workers with the first frames, fail the frame whose worker is
// refused (libaom then crashes as it is freed), and answer memory that runs out while they open
// as a format they refuse. So before an encoder opens, the threads it would start are asked of
// the system (each started and ended at once), and so is the address space of the whole
// recording (reserved, never touched, given back at once): an encoder is opened with no more
// threads than there are and than fit, and one that fits on none is refused with a result code
// before it starts anything.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERLIMITS_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERLIMITS_H

#include "platform/MediaPlatform.h"
#include "platform/compat/encoding/VideoFormat.h"

namespace compat {

// The threads to open an encoder with; each at its default, the encoder's own choice.
struct EncoderThreadCounts {
    // libavcodec's thread_count: libx264's frame threads; libaom's and libvpx's threads, the
    // caller's among them (1: the encoder starts none).
    int threads = 0;
    int poolThreads = -1;  // libx265's pool of workers (0: none, it works on its frame threads)
    int frameThreads = 0;  // libx265's frame threads, each a thread of its own
};

// The frame threads libx264 chooses by itself: 3/2 x the processors this process may use.
int AutomaticX264Threads();

// The threads to open the encoder `encoderName` (libavcodec's name) with for `format`, within
// the threads and the address space the system gives this process now. An encoder whose needs
// are not known here is left its own choice.
// Returns S_OK with *counts; E_OUTOFMEMORY when the recording does not fit in the address space
// even on the fewest threads; HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED) when libx265, which
// cannot encode on the caller's thread, can have no thread at all.
HRESULT FitEncoderToSystem(const char* encoderName, const VideoFormat& format,
                           EncoderThreadCounts* counts);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERLIMITS_H

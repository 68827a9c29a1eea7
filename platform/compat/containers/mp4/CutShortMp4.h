// Completing a recording of the MP4 family (.mp4, .mov, .m4v, .3gp, .3g2) that was cut short:
// its process killed while it recorded or while it closed. The top-level boxes of the file are
// walked by their headers alone to find where its last whole fragment ends; what follows is no
// frame a reader takes and goes, and the fragmented recording left is finished as the close
// finishes it (CrashSafeMp4.h).
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CUTSHORTMP4_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CUTSHORTMP4_H

#include "platform/MediaPlatform.h"
#include "platform/compat/files/OutputFile.h"

namespace compat {

// Completes in place a recording of the MP4 family that was cut short (its process killed, its
// close failed or itself cut short), in `file` opened for OutputFile::Use::Complete: the file is
// cut back to its last whole fragment (what follows it, a fragment cut short or the index of a
// close cut short, is no frame a reader takes), synced, and finished as the close finishes it,
// the first frame at 0. `muxerName` names the muxer of the result, as for FinishCrashSafeMp4.
// Returns S_OK when the file is the ordinary MP4, synced; S_FALSE for a file that is an
// ordinary MP4 already (this library's finished file among them), left as it is. Otherwise,
// the file untouched (everything is checked and the index made before the cut):
//   MF_E_INVALID_FILE_FORMAT (0xC00D36BE)        not a fragmented recording of one video track
//                                                 as this library writes them (or an ordinary MP4
//                                                 cut short, which no index describes), or one
//                                                 the muxer cannot index: numbers that cannot be
//                                                 true (FragmentReader.h), times that go back, a
//                                                 codec its index would describe otherwise;
//   MF_E_SINK_NO_SAMPLES_PROCESSED (0xC00D4A44)  no whole fragment: no frame to keep (an empty
//                                                 file, or one cut before its first fragment
//                                                 ended);
//   E_OUTOFMEMORY;
// and the failures of writing and syncing (after the cut, which leaves the fragmented
// recording): HRESULT_FROM_WIN32(ERROR_DISK_FULL) for no room for the index, ...
HRESULT CompleteCutShortMp4(OutputFile& file, const char* muxerName);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CUTSHORTMP4_H

// Completing an MPEG transport stream (.ts) that was cut short. A transport stream is packets of
// 188 bytes, each starting with 0x47, written as they come: a killed recording plays as it is,
// every whole packet. A power cut can leave more: the pages written since the last sync lost
// with the file's size kept, which read as zeros, or a packet cut by the end. A reader that
// meets them at the end drops the frame before them, though it is whole: they are cut off.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CUTSHORTTRANSPORTSTREAM_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CUTSHORTTRANSPORTSTREAM_H

#include "platform/MediaPlatform.h"
#include "platform/compat/files/OutputFile.h"

namespace compat {

// Completes the transport stream in `file` (opened for OutputFile::Use::Complete): cuts off the
// zeros at its end, from the packet they start in, and a packet cut short by the end, then
// syncs. Returns S_OK when it cut the file; S_FALSE for a file that ends in a whole packet, left
// as it is. Otherwise, the file untouched:
//   MF_E_INVALID_FILE_FORMAT (0xC00D36BE)        not a transport stream (no 0x47 first);
//   MF_E_SINK_NO_SAMPLES_PROCESSED (0xC00D4A44)  an empty file, or no whole packet before the
//                                                 zeros;
// and the failures of reading, writing and syncing.
HRESULT CompleteCutShortTransportStream(OutputFile& file);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CUTSHORTTRANSPORTSTREAM_H

// Completing a Matroska recording (.mkv, .webm) that was cut short: its process killed before the
// close.
//
// libavformat's Matroska muxer writes every cluster whole as it ends, and what the close adds
// is the segment's length, its duration, the index of its clusters (Cues) and the table of its
// top-level elements (SeekHead). Into a file it can seek in, it writes the header with room
// reserved for what comes at the close: a Void for the SeekHead at the start of the segment, a
// Void for the Duration in the segment information and a Void in the tags for each track's
// DURATION tag. The Cues themselves get no reserved room (the muxer's reserve_index_space is 0
// unless asked for): the close appends them after the last cluster.
//
// A cut-short file plays up to its last whole cluster but shows no length: this writes the
// duration into the room reserved for it, in the segment information and in the track's
// DURATION tag, after cutting the file back to its last whole cluster. After a power cut, pages
// written since the last sync may be lost with the file's size kept: they read as zeros, and
// the file is cut back to the last whole cluster before the first of them. The Cues are not
// written (no room was reserved for them): a player finds its way by the clusters, as in the
// file before.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MATROSKA_CUTSHORTMATROSKA_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MATROSKA_CUTSHORTMATROSKA_H

#include "platform/MediaPlatform.h"
#include "platform/compat/files/OutputFile.h"

namespace compat {

// Completes the Matroska recording in `file` (opened for OutputFile::Use::Complete): cuts it
// back to its last whole cluster when something follows it (a cluster cut short, or clusters
// from the first with a hole: a page of zeros, which is what a page lost to a power cut reads
// as), syncs, then
// writes the duration (from the first frame to the end of the last, by the track's frame
// duration) where the muxer reserved room, and syncs. Returns S_OK when the duration is in the
// file; S_FALSE for a file whose duration is written already (a closed recording), left as it
// is. Otherwise, the file untouched:
//   MF_E_INVALID_FILE_FORMAT (0xC00D36BE)        not a Matroska file as this library records it
//                                                 (no EBML header, no segment, no room reserved
//                                                 for the duration), or one whose times cannot
//                                                 be true (a frame that ends before the start,
//                                                 a time or duration past what 64 bits hold);
//   MF_E_SINK_NO_SAMPLES_PROCESSED (0xC00D4A44)  no whole cluster: no frame to keep;
// and the failures of reading, writing and syncing.
HRESULT CompleteCutShortMatroska(OutputFile& file);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MATROSKA_CUTSHORTMATROSKA_H

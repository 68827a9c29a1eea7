// The container of a recording, chosen from its file name's extension.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CONTAINERCHOICE_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CONTAINERCHOICE_H

#include "platform/compat/encoding/VideoFormat.h"

#include <string>

namespace compat {

// The libavformat muxer ("mp4", "matroska", ...) for the extension of `utf8Path`, compared
// without regard to letter case: .mp4 .m4v .mov .3gp .3g2 .mkv .webm .avi .ts .flv. Returns null
// for any other extension and for a name without one. The string is static.
const char* MuxerForPath(const std::string& utf8Path);

// Whether the container of the libavformat muxer `muxerName` (one MuxerForPath gives) holds a
// stream of `codec`, as its format defines and its muxer writes it: every container H.264 except
// .webm; HEVC the MP4 family but .3gp and .3g2 (mp4, mov), Matroska and MPEG-TS; AV1 and VP9
// .mp4 and .m4v, Matroska and WebM; FFV1 Matroska only.
bool ContainerHolds(const char* muxerName, VideoCodec codec);

// The MP4 major brand that a recording into `utf8Path` is given instead of its muxer's own
// ("M4V " for .m4v, as the FFmpeg command line writes it), or null for the muxer's own. The
// string is static.
const char* MajorBrandForPath(const std::string& utf8Path);

// Whether `brand` (four characters) is one MajorBrandForPath gives: a file with it keeps it when
// it is rewritten.
bool IsChosenMajorBrand(const char* brand);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CONTAINERCHOICE_H

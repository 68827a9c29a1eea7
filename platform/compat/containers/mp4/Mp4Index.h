// The index of an ordinary MP4 for the samples of a fragmented recording, where they already
// are in the file: written by libavformat's own muxer, which is given every sample's size,
// times and flag at its place and never its bytes, and whose writes are caught in memory. What
// comes back is the muxer's index (a moov box, for the end of the file) and its start (its ftyp
// and the header of its media box), from which the finished file's first bytes are made.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_MP4INDEX_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_MP4INDEX_H

#include "platform/MediaPlatform.h"
#include "platform/compat/containers/mp4/FragmentReader.h"

#include <cstdint>
#include <vector>

struct AVIOContext;
struct AVStream;

namespace compat {

// Where the muxer's writes go while it writes the index of an ordinary MP4 over samples that
// are already in the file: nothing is written to the file; what it writes at the start (its
// ftyp and the header of its media box) and from `indexAt` on (its index) is kept.
struct IndexCapture {
    static constexpr std::int64_t kHeadBytes = 256;
    std::int64_t position = 0;  // where the muxer writes next, in bytes from the file's start
    std::int64_t end = 0;       // the furthest it has written
    std::int64_t indexAt = 0;   // where its index goes: the end of the fragmented file
    std::vector<std::uint8_t> head = std::vector<std::uint8_t>(kHeadBytes, 0);  // its first bytes
    std::vector<std::uint8_t> index;  // what it wrote from indexAt on

    // The I/O callbacks of the muxer's context; `opaque` is the IndexCapture. Write keeps what
    // falls in `head` or from `indexAt` on and returns `size`, or AVERROR(ENOMEM); Seek moves
    // within what was written (SeekWithin).
    static int Write(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
};

// Has the muxer `muxerName` write the index of an ordinary MP4 holding the samples of `layout`
// where they are, the index to be placed at the end of the file: the muxer is given each sample
// (its size, times and key flag, not its bytes) at its offset in the file, so that its chunk
// offsets are the samples' own. The stream's parameters are those of the recording, read by
// libavformat through `source`, and for VP9 those of the recording's configuration box
// `configuration` (its vpcC, CodecConfiguration.h), which the demuxer does not give back in
// full. Each stream keeps its time base, and every time stamp moves by one amount, so that the
// first sample is shown at `firstFrameTime` (ticks of its stream's time base). Decoding times
// that this makes negative are legal: the muxer describes them with an edit list. The muxer's
// ftyp and the header of its media box come back in capture->head, its index in
// capture->index. Returns S_OK; E_FAIL for a VP9 stream whose `configuration` names no pixel
// format, for a stream whose samples the muxer would read whole (a codec this library does not
// record in the MP4 family, H.264 or HEVC configured in Annex B) or times that 64 bits or the
// muxer's time base cannot hold; E_OUTOFMEMORY; or the muxer's failure (its refusal of times
// that go back among them).
HRESULT WriteCompleteIndex(AVIOContext* source, const FragmentedLayout& layout,
                           std::int64_t firstFrameTime, const char* muxerName,
                           const AVStream* recorded, const std::vector<std::uint8_t>& configuration,
                           IndexCapture* capture);

// The start of the finished file: the muxer's ftyp for an ordinary file, its 8-byte placeholder
// box, and the header of one media box from there to `indexAt`; or, when that is more than
// 4 GB, the ftyp and a 16-byte media box header in the placeholder's place, as the muxer does.
// The muxer itself makes that change when the samples it was given add up to more than 4 GB:
// its start is then the ftyp and its own 16-byte media box header. Empty when the muxer's start
// is neither.
std::vector<std::uint8_t> FinishedStart(const IndexCapture& capture, std::int64_t indexAt);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_MP4INDEX_H

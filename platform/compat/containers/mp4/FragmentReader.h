// The fragmented recording of one video track, read through its box headers: its ftyp, its
// leading index (moov, which describes the track but no sample), then its fragments (moof +
// mdat), and what follows them. What it yields is every sample where it is in the file, with
// its times and flags, in decoding order: all that an index of an ordinary MP4 must say.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_FRAGMENTREADER_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_FRAGMENTREADER_H

#include "platform/MediaPlatform.h"
#include "platform/compat/containers/mp4/Mp4Boxes.h"
#include "platform/compat/files/OutputFile.h"

#include <cstdint>
#include <vector>

namespace compat {

// What a sample of the fragments is: where its bytes are, how large, its decoding time and
// duration and composition offset in the track's ticks, and its sample flags.
struct FragmentSample {
    std::int64_t offset = 0;
    std::uint32_t size = 0;
    std::int64_t dts = 0;
    std::uint32_t duration = 0;
    std::int64_t compositionOffset = 0;
    std::uint32_t flags = 0;
};

// Sample flags: the sample depends on others, or is not a sync sample (ISO/IEC 14496-12, 8.8.3).
constexpr std::uint32_t kSampleDependsOnOthers = 0x01000000;
constexpr std::uint32_t kSampleIsNonSync = 0x00010000;

// The latest decoding time a sample may have, in the track's ticks: beyond any recording's, and
// far enough from the largest 64-bit integer that the times made from it cannot pass it.
constexpr std::int64_t kLatestSampleTime = std::int64_t{1} << 62;

// Whether `sample` is a key sample: one that depends on no other and is a sync sample.
bool IsKeySample(const FragmentSample& sample);

// What the close needs of the fragmented recording.
struct FragmentedLayout {
    std::int64_t fileSize = 0;
    BoxHeader ftyp;
    BoxHeader moov;  // the leading index, without samples
    std::vector<FragmentSample> samples;
};

// Reads the layout of the fragmented recording in `file`, or in its first `size` bytes (-1: the
// whole file): an ftyp, the leading index, then fragments, space (free, skip, wide), the
// fragments' random-access index (mfra) and segment boxes (sidx, styp). E_FAIL for a file that is
// not such a recording (a leading index whose tables claim any sample among them, a table of
// samples anywhere but in its sample table, any other box after it, such as a second index or a
// part of one: libavformat's reader takes them all), or that does not end at a box's end, or
// whose numbers cannot be true: a sample of no bytes or of more than an int holds, one that is
// not after its fragment's header and the sample before it (so the file's size bounds the
// number of samples), a decoding time that is not after the one before it or is past
// kLatestSampleTime, a base offset past the file's end.
HRESULT ReadFragmentedLayout(const OutputFile& file, FragmentedLayout* layout,
                             std::int64_t size = -1);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_FRAGMENTREADER_H

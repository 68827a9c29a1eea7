// The boxes of an MP4 file, read through their headers: a box's type as four characters, the
// big-endian fields of its header, the children of a box held whole in memory, and the
// top-level boxes of a file read one at a time.
//
// Every size a header states is checked before it is used: a box never ends past its parent,
// past the bytes given or past the end of the file, and never inside its own header.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_MP4BOXES_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_MP4BOXES_H

#include "platform/MediaPlatform.h"
#include "platform/compat/files/OutputFile.h"

#include <cstdint>
#include <vector>

namespace compat {

// A box type as its header holds it: FourCc("moov") is 0x6D6F6F76.
constexpr std::uint32_t FourCc(const char (&name)[5]) {
    return std::uint32_t{static_cast<unsigned char>(name[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(name[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(name[2])} << 8 |
           static_cast<unsigned char>(name[3]);
}

// Big-endian fields of 4 and 8 bytes at `bytes`, read and written.
std::uint32_t Read32(const std::uint8_t* bytes);
std::uint64_t Read64(const std::uint8_t* bytes);
void Write32(std::uint8_t* bytes, std::uint32_t value);
void Write64(std::uint8_t* bytes, std::uint64_t value);

// One box: where it starts, how long it is (header included) and how long its header is.
struct BoxHeader {
    std::uint32_t type = 0;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    int headerBytes = 8;
    std::int64_t End() const { return offset + size; }
};

// The box whose header starts at `at` of `bytes` (`length` of them), ending at most at `limit`
// (an offset in the same terms): a 32-bit size, a size of 1 followed by a 64-bit one (a 16-byte
// header), or a size of 0 for a box that runs to `limit`. False for a header that does not fit
// in `length` bytes, a size smaller than the header or one that passes `limit`; `*box` is then
// left in any state.
bool ParseBox(const std::uint8_t* bytes, std::int64_t length, std::int64_t at, std::int64_t limit,
              BoxHeader* box);

// The children of the box `parent` held whole in `bytes`, its header at `parentOffsetInBytes`
// of them, in order (their offsets count from the start of `bytes`); false when they do not add
// up to the box.
bool ChildBoxes(const std::vector<std::uint8_t>& bytes, const BoxHeader& parent,
                std::int64_t parentOffsetInBytes, std::vector<BoxHeader>* children);

// The first of `children` of type `type`; null when there is none. Points into `children`.
const BoxHeader* FindChild(const std::vector<BoxHeader>& children, std::uint32_t type);

// The header of the top-level box at `at` of `file`, whose first `fileSize` bytes are read:
// S_OK, E_FAIL for a header cut by the end or a box that passes it (or is smaller than its
// header), or the failure of reading.
HRESULT ReadTopLevelBox(const OutputFile& file, std::int64_t at, std::int64_t fileSize,
                        BoxHeader* box);

// The largest box read whole into memory (the index and the fragments' headers, never media
// data), in bytes.
constexpr std::int64_t kLargestHeaderBox = 64 << 20;

// The box `box` of `file`, header included, into `*bytes`: S_OK, E_FAIL for a box larger than
// kLargestHeaderBox or one that the file ends inside, E_OUTOFMEMORY, or the failure of reading.
HRESULT ReadWholeBox(const OutputFile& file, const BoxHeader& box,
                     std::vector<std::uint8_t>* bytes);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_MP4BOXES_H

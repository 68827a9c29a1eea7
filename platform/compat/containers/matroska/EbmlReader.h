// The elements of an EBML file (Matroska, WebM), read through their headers: an element's ID
// and its data size, each a variable-length integer of 1 to 8 bytes whose first byte tells its
// length; a size of all ones is "unknown" (an element that runs to the end of its parent).
//
// Every size a header states is checked before it is used: nothing is read past the bytes
// given, and a child never ends past its parent.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MATROSKA_EBMLREADER_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MATROSKA_EBMLREADER_H

#include "platform/MediaPlatform.h"
#include "platform/compat/files/OutputFile.h"

#include <cstdint>
#include <vector>

namespace compat {

// One element: where its header starts, where its data start and how many bytes they are
// (offsets in bytes from the start of the file; a size of 0 when it is unknown).
struct EbmlElement {
    std::uint32_t id = 0;
    std::int64_t offset = 0;
    std::int64_t dataAt = 0;
    std::int64_t size = 0;
    bool unknownSize = false;
    std::int64_t End() const { return dataAt + size; }
};

// A variable-length integer of EBML at `bytes` (`length` of them): its value (`keepMarker`: with
// its length marker, as IDs are written) and its length. False when it does not fit or is
// malformed; `allOnes` tells a size that is "unknown".
bool ReadVint(const std::uint8_t* bytes, std::int64_t length, bool keepMarker, std::uint64_t* value,
              int* used, bool* allOnes = nullptr);

// The element whose header is at `at` of `bytes` (`length` of them, the first at `base` in the
// file): an ID of 1 to 4 bytes, then a size of 1 to 8. False when the header does not fit or is
// malformed, or its size is past any file (more than half the largest 64-bit number).
bool ParseElement(const std::uint8_t* bytes, std::int64_t length, std::int64_t at,
                  std::int64_t base, EbmlElement* element);

// The header of the element at `at` of the file (and, in `head`, the bytes after the header up
// to 24 bytes from `at`, for the first bytes of a block), with `fileSize` the end that nothing
// is read past. `*fits` is false when the file ends inside the header or the header is
// malformed. Returns S_OK or the failure of reading.
HRESULT ReadElementAt(const OutputFile& file, std::int64_t at, std::int64_t fileSize,
                      EbmlElement* element, bool* fits, std::vector<std::uint8_t>* head = nullptr);

// The largest element read whole (the header's parts, never a cluster), in bytes.
constexpr std::int64_t kLargestReadElement = 1 << 20;

// The data of `element` into `*bytes`: S_OK, MF_E_INVALID_FILE_FORMAT for an element of unknown
// size or larger than kLargestReadElement, E_FAIL when the file ends inside it, or the failure
// of reading.
HRESULT ReadWholeElement(const OutputFile& file, const EbmlElement& element,
                         std::vector<std::uint8_t>* bytes);

// The children of an element whose data are `bytes` (the first at `base` of the file), in
// order; false when one is malformed, of unknown size or ends past the data.
bool ChildElements(const std::vector<std::uint8_t>& bytes, std::int64_t base,
                   std::vector<EbmlElement>* children);

// The unsigned integer that `element` (one of the children read from `bytes`, the first at
// `base` of the file) holds: its first 8 bytes at most, big-endian; 0 for an empty element.
std::uint64_t UnsignedValue(const std::vector<std::uint8_t>& bytes, std::int64_t base,
                            const EbmlElement& element);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MATROSKA_EBMLREADER_H

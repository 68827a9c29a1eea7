// The elements of an EBML file, read through their headers.
#include "platform/compat/containers/matroska/EbmlReader.h"

#include <algorithm>
#include <limits>

namespace compat {

// Decodes EBML structure from bytes and keeps no state between calls. ReadVint takes one
// variable-length integer, and ParseElement joins two of them, ID then size, into an element
// placed by file offsets. ReadElementAt and ReadWholeElement supply the bytes from the file, a
// header or the data. ChildElements then splits such data, and UnsignedValue reads a number from a
// child; both need as base the dataAt of the element the bytes came from.
bool ReadVint(const std::uint8_t* bytes, std::int64_t length, bool keepMarker, std::uint64_t* value,
              int* used, bool* allOnes) {
    if (length < 1 || bytes[0] == 0) return false;
    int width = 1;
    while (!(bytes[0] & (0x80 >> (width - 1)))) ++width;
    if (width > 8 || width > length) return false;
    // For the bytes 42 86 the width is 2: with the marker kept the result is 0x4286, without it
    // 0x02 << 8 | 0x86 = 646.
    std::uint64_t result = keepMarker ? bytes[0] : bytes[0] & (0xFF >> width);
    bool ones = (bytes[0] & (0xFF >> width)) == (0xFF >> width);
    for (int i = 1; i < width; ++i) {
        result = result << 8 | bytes[i];
        ones = ones && bytes[i] == 0xFF;
    }
    *value = result;
    *used = width;
    if (allOnes != nullptr) *allOnes = ones;
    return true;
}

bool ParseElement(const std::uint8_t* bytes, std::int64_t length, std::int64_t at,
                  std::int64_t base, EbmlElement* element) {
    if (at < 0 || at >= length) return false;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    int idBytes = 0;
    int sizeBytes = 0;
    bool unknown = false;
    if (!ReadVint(bytes + at, length - at, true, &id, &idBytes) || idBytes > 4) return false;
    if (!ReadVint(bytes + at + idBytes, length - at - idBytes, false, &size, &sizeBytes, &unknown))
        return false;
    // The bound leaves room for End() to add the size to a file offset without overflowing.
    if (!unknown && size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2))
        return false;
    element->id = static_cast<std::uint32_t>(id);
    element->offset = base + at;
    element->dataAt = element->offset + idBytes + sizeBytes;
    element->unknownSize = unknown;
    element->size = unknown ? 0 : static_cast<std::int64_t>(size);
    return true;
}

HRESULT ReadElementAt(const OutputFile& file, std::int64_t at, std::int64_t fileSize,
                      EbmlElement* element, bool* fits, std::vector<std::uint8_t>* head) {
    *fits = false;
    // A header takes at most 4 + 8 = 12 bytes, so a full read leaves at least 12 for `head`.
    std::uint8_t bytes[24] = {};
    const std::int64_t available = std::min<std::int64_t>(sizeof bytes, fileSize - at);
    if (available < 2) return S_OK;
    const HRESULT hr = file.ReadAt(at, bytes, static_cast<std::size_t>(available));
    if (FAILED(hr)) return hr;
    *fits = ParseElement(bytes, available, 0, at, element);
    if (*fits && head != nullptr) {
        head->assign(bytes + (element->dataAt - at), bytes + available);
    }
    return S_OK;
}

HRESULT ReadWholeElement(const OutputFile& file, const EbmlElement& element,
                         std::vector<std::uint8_t>* bytes) {
    // Checked before the allocation, so a damaged size cannot claim a huge buffer.
    if (element.unknownSize || element.size > kLargestReadElement) return MF_E_INVALID_FILE_FORMAT;
    bytes->assign(static_cast<std::size_t>(element.size), 0);
    return file.ReadAt(element.dataAt, bytes->data(), bytes->size());
}

bool ChildElements(const std::vector<std::uint8_t>& bytes, std::int64_t base,
                   std::vector<EbmlElement>* children) {
    children->clear();
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t at = 0; at < length;) {
        EbmlElement child;
        if (!ParseElement(bytes.data(), length, at, base, &child) || child.unknownSize)
            return false;
        // Offsets count from the start of the file, so base is taken off before comparing with the
        // buffer's length.
        if (child.End() - base > length) return false;
        children->push_back(child);
        // Even an empty child moves this on by its header, at least 2 bytes, so the loop ends.
        at = child.End() - base;
    }
    return true;
}

std::uint64_t UnsignedValue(const std::vector<std::uint8_t>& bytes, std::int64_t base,
                            const EbmlElement& element) {
    std::uint64_t value = 0;
    // Data bytes 01 02 give 1 << 8 | 2 = 258.
    for (std::int64_t i = 0; i < element.size && i < 8; ++i)
        value = value << 8 | bytes[element.dataAt - base + i];
    return value;
}

}  // namespace compat

// The boxes of an MP4 file, read through their headers.
#include "platform/compat/containers/mp4/Mp4Boxes.h"

#include <algorithm>
#include <climits>
#include <new>

namespace compat {

// Decodes and encodes big-endian integers and walks the length-prefixed boxes built from them.
// ParseBox does the bounds checking for both routes: ChildBoxes steps it across a parent already
// in memory, and ReadTopLevelBox hands it up to 16 bytes fetched from the file. The header
// ReadTopLevelBox fills in is what ReadWholeBox needs to load the box, whose bytes ChildBoxes can
// then split and FindChild search. No state is kept between calls.
std::uint32_t Read32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}
std::uint64_t Read64(const std::uint8_t* bytes) {
    return std::uint64_t{Read32(bytes)} << 32 | Read32(bytes + 4);
}
void Write32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
void Write64(std::uint8_t* bytes, std::uint64_t value) {
    Write32(bytes, static_cast<std::uint32_t>(value >> 32));
    Write32(bytes + 4, static_cast<std::uint32_t>(value));
}

bool ParseBox(const std::uint8_t* bytes, std::int64_t length, std::int64_t at, std::int64_t limit,
              BoxHeader* box) {
    // Each end is compared as what is left after `at`: a sum of offsets and sizes that a file
    // states could pass the largest 64-bit integer.
    if (at < 0 || length - at < 8) return false;
    box->offset = at;
    box->type = Read32(bytes + at + 4);
    const std::uint32_t size = Read32(bytes + at);
    box->headerBytes = 8;
    if (size == 1) {
        if (length - at < 16) return false;
        const std::uint64_t large = Read64(bytes + at + 8);
        // A larger value would turn negative in the signed cast below.
        if (large > static_cast<std::uint64_t>(INT64_MAX)) return false;
        box->size = static_cast<std::int64_t>(large);
        box->headerBytes = 16;
    } else if (size == 0) {
        box->size = limit - at;  // to the end
    } else {
        box->size = size;
    }
    // `limit` may lie beyond `length`, so a box can pass with only its header in `bytes`.
    return box->size >= box->headerBytes && box->size <= limit - at;
}

bool ChildBoxes(const std::vector<std::uint8_t>& bytes, const BoxHeader& parent,
                std::int64_t parentOffsetInBytes, std::vector<BoxHeader>* children) {
    children->clear();
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    const std::int64_t end = parentOffsetInBytes + parent.size;
    // Each accepted child is at least 8 bytes long, so `at` always advances. A 24-byte parent at 0
    // with two 8-byte children visits 8 and 16, then stops at 24; a parent with no content
    // succeeds with an empty list.
    for (std::int64_t at = parentOffsetInBytes + parent.headerBytes; at < end;) {
        BoxHeader child;
        if (!ParseBox(bytes.data(), length, at, end, &child)) return false;
        children->push_back(child);
        at = child.End();
    }
    return true;
}

const BoxHeader* FindChild(const std::vector<BoxHeader>& children, std::uint32_t type) {
    for (const BoxHeader& child : children) {
        if (child.type == type) return &child;
    }
    return nullptr;
}

HRESULT ReadTopLevelBox(const OutputFile& file, std::int64_t at, std::int64_t fileSize,
                        BoxHeader* box) {
    std::uint8_t header[16] = {};
    // With 8 to 15 bytes left a 32-bit size can still be read; ParseBox refuses a 64-bit one
    // there.
    const std::int64_t available = std::min<std::int64_t>(16, fileSize - at);
    if (available < 8) return E_FAIL;
    HRESULT hr = file.ReadAt(at, header, static_cast<std::size_t>(available));
    if (FAILED(hr)) return hr;
    // ParseBox counts offsets from the start of what it is given: the header, at 0 here.
    BoxHeader relative;
    // A size of 0 at 1000 in a 5000-byte file becomes 4000.
    if (!ParseBox(header, available, 0, fileSize - at, &relative)) return E_FAIL;
    *box = relative;
    box->offset = at;
    return S_OK;
}

HRESULT ReadWholeBox(const OutputFile& file, const BoxHeader& box,
                     std::vector<std::uint8_t>* bytes) {
    // Checked before allocating, since the size comes from the file.
    if (box.size > kLargestHeaderBox) return E_FAIL;
    try {
        bytes->assign(static_cast<std::size_t>(box.size), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return file.ReadAt(box.offset, bytes->data(), bytes->size());
}

}  // namespace compat

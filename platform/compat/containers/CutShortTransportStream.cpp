// Completing a transport stream cut short: the zeros and the packet cut short at its end cut off.
#include "platform/compat/containers/CutShortTransportStream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace compat {

namespace {

constexpr std::int64_t kPacketBytes = 188;
constexpr std::uint8_t kSyncByte = 0x47;

// Where the zeros that end the file start: `fileSize` when its last byte is not zero. A packet
// never ends in a zero of its own (the muxer pads with 0xFF, and a frame's last byte is not
// zero), so the zeros are not the stream's.
HRESULT StartOfZeroTail(const OutputFile& file, std::int64_t fileSize, std::int64_t* start) {
    constexpr std::int64_t kChunkBytes = 1 << 16;
    std::vector<std::uint8_t> chunk;
    *start = fileSize;
    while (*start > 0) {
        const std::int64_t from = std::max<std::int64_t>(0, *start - kChunkBytes);
        chunk.resize(static_cast<std::size_t>(*start - from));
        const HRESULT hr = file.ReadAt(from, chunk.data(), chunk.size());
        if (FAILED(hr)) return hr;
        const auto last =
            std::find_if(chunk.rbegin(), chunk.rend(), [](std::uint8_t byte) { return byte != 0; });
        *start = from + (chunk.rend() - last);
        if (last != chunk.rend()) break;
    }
    return S_OK;
}

}  // namespace

HRESULT CompleteCutShortTransportStream(OutputFile& file) {
    const std::int64_t fileSize = file.Size();
    if (fileSize < 0) return E_FAIL;
    if (fileSize == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    std::uint8_t first = 0;
    HRESULT hr = file.ReadAt(0, &first, 1);
    if (FAILED(hr)) return hr;
    if (first != kSyncByte) return MF_E_INVALID_FILE_FORMAT;
    std::int64_t zeroTail = fileSize;
    hr = StartOfZeroTail(file, fileSize, &zeroTail);
    if (FAILED(hr)) return hr;
    // The packet the zeros start in goes with them, whole packets only are kept.
    const std::int64_t keep = zeroTail / kPacketBytes * kPacketBytes;
    if (keep == fileSize) return S_FALSE;
    if (keep == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;

    // Nothing is changed before this point: a file refused above is left byte for byte.
    file.CutTo(keep);
    hr = file.SyncData();
    if (SUCCEEDED(hr) && file.Size() != keep) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = file.Complete();
    file.DropCachedPages();
    return hr;
}

}  // namespace compat

// MFCopyImage: copies an image line by line between two strides.
#include "platform/MediaPlatform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// A negative stride walks the lines upwards in memory from the given start; each line's
// dwWidthInBytes bytes are always copied in increasing address order. Returns E_POINTER for a
// null image with lines to copy, else S_OK.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride,
                    DWORD dwWidthInBytes, DWORD dwLines) {
    if (dwWidthInBytes == 0 || dwLines == 0) return S_OK;
    if (pDest == nullptr || pSrc == nullptr) return E_POINTER;

    // Lines back to back on both sides: one run of bytes, copied a piece at a time. A frame
    // is megabytes, and one memcpy of that size writes around the cache (the C library's
    // choice above a size of the cache's order), so that the conversion reading the copy next
    // would fetch it all back from memory; pieces of this size are written through the cache.
    if (lDestStride == lSrcStride && lSrcStride > 0 &&
        static_cast<DWORD>(lSrcStride) == dwWidthInBytes) {
        constexpr std::size_t kPieceBytes = 64 * 1024;
        const std::size_t bytes = static_cast<std::size_t>(dwWidthInBytes) * dwLines;
        for (std::size_t done = 0; done < bytes; done += kPieceBytes) {
            std::memcpy(pDest + done, pSrc + done, std::min(kPieceBytes, bytes - done));
        }
        return S_OK;
    }
    for (DWORD line = 0; line < dwLines; ++line) {
        const std::ptrdiff_t lineIndex = static_cast<std::ptrdiff_t>(line);
        std::memcpy(pDest + lineIndex * lDestStride, pSrc + lineIndex * lSrcStride, dwWidthInBytes);
    }
    return S_OK;
}

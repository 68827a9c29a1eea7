// MFCopyImage: copies an image line by line between two strides.
#include "platform/MediaPlatform.h"

#include <cstddef>
#include <cstring>

// A negative stride walks the lines upwards in memory from the given start; each line's
// dwWidthInBytes bytes are always copied in increasing address order. Returns E_POINTER for a
// null image with lines to copy, else S_OK.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride,
                    DWORD dwWidthInBytes, DWORD dwLines) {
    if (dwWidthInBytes == 0 || dwLines == 0) return S_OK;
    if (pDest == nullptr || pSrc == nullptr) return E_POINTER;

    // Lines back to back on both sides: one copy.
    if (lDestStride == lSrcStride && lSrcStride > 0 &&
        static_cast<DWORD>(lSrcStride) == dwWidthInBytes) {
        std::memcpy(pDest, pSrc, static_cast<std::size_t>(dwWidthInBytes) * dwLines);
        return S_OK;
    }
    for (DWORD line = 0; line < dwLines; ++line) {
        const std::ptrdiff_t lineIndex = static_cast<std::ptrdiff_t>(line);
        std::memcpy(pDest + lineIndex * lDestStride, pSrc + lineIndex * lSrcStride, dwWidthInBytes);
    }
    return S_OK;
}

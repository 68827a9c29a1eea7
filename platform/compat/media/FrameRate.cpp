// MFFrameRateToAverageTimePerFrame: the duration of one frame at a rational frame rate.
#include "platform/MediaPlatform.h"

namespace {

constexpr UINT64 kUnitsPerSecond = 10000000;  // 100-ns units

}  // namespace

// Writes 10,000,000 x denominator / numerator, rounded to the nearest 100-ns unit (30 fps gives
// 333333, 30000/1001 gives 333667), or 0 for a numerator of 0. Returns E_POINTER for a null
// out-parameter, else S_OK.
HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator,
                                         UINT64* punAverageTimePerFrame) {
    if (punAverageTimePerFrame == nullptr) return E_POINTER;
    if (unNumerator == 0) {
        *punAverageTimePerFrame = 0;
        return S_OK;
    }
    // At most 10^7 x (2^32 - 1) + 2^31: fits in 64 bits.
    *punAverageTimePerFrame = (kUnitsPerSecond * unDenominator + unNumerator / 2) / unNumerator;
    return S_OK;
}

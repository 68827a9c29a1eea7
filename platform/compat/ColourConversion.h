// Colour conversion: RGB32 frames to the 4:2:0 YUV pictures the H.264 encoder takes.
//
// The conversion uses the BT.601 matrix with limited ("TV") range: Y in 16..235, U and V in
// 16..240, chroma averaged over each 2 x 2 block. The encoded stream must say so, or players
// would show other colours: kConvertedColour* are the values to signal.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_COLOURCONVERSION_H
#define FRAMEWRITER_PLATFORM_COMPAT_COLOURCONVERSION_H

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace compat {

constexpr AVColorSpace kConvertedColourMatrix = AVCOL_SPC_SMPTE170M;  // BT.601
constexpr AVColorRange kConvertedColourRange = AVCOL_RANGE_MPEG;       // limited
constexpr AVColorPrimaries kConvertedColourPrimaries = AVCOL_PRI_SMPTE170M;
constexpr AVColorTransferCharacteristic kConvertedColourTransfer = AVCOL_TRC_SMPTE170M;
constexpr AVPixelFormat kConvertedPixelFormat = AV_PIX_FMT_YUV420P;

// One planar 4:2:0 picture: full-size luma, chroma planes of half the width and height.
struct YuvPlanes {
    std::uint8_t* y;
    int yStride;  // bytes from one row to the next
    std::uint8_t* u;
    int uStride;
    std::uint8_t* v;
    int vStride;
};

// Converts one frame of `width` x `height` RGB32 pixels (little-endian words, blue in the
// lowest byte, the top byte ignored; rows back to back, 4 x width bytes each) into `planes`,
// top row first. With `bottomUp` the first row in memory is the bottom of the picture.
// Width and height must be even and positive. Returns false if the converter refused.
bool ConvertRgb32ToYuv420(const std::uint8_t* rgb32, int width, int height, bool bottomUp,
                          const YuvPlanes& planes);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_COLOURCONVERSION_H

// Colour conversion: frames of every input layout to the 4:2:0 YUV pictures the encoders take
// (and, for 4:4:4 and lossless recording, to 4:4:4 YUV or to B, G, R, X pixels).
//
// RGB frames are converted with the BT.601 matrix with limited ("TV") range: Y in 16..235, U
// and V in 16..240, chroma averaged over each 2 x 2 block. YUV frames (I420, NV12) are taken to
// be in that space already and only rearranged. The encoded stream must say so, or players
// would show other colours: kConvertedColour* are the values to signal.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_COLOURCONVERSION_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_COLOURCONVERSION_H

#include "platform/compat/encoding/VideoFormat.h"

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace compat {

constexpr AVColorSpace kConvertedColourMatrix = AVCOL_SPC_SMPTE170M;  // BT.601
constexpr AVColorRange kConvertedColourRange = AVCOL_RANGE_MPEG;      // limited
constexpr AVColorPrimaries kConvertedColourPrimaries = AVCOL_PRI_SMPTE170M;
constexpr AVColorTransferCharacteristic kConvertedColourTransfer = AVCOL_TRC_SMPTE170M;
constexpr AVPixelFormat kConvertedPixelFormat = AV_PIX_FMT_YUV420P;
// Frames recorded as RGB (lossless) say so: the matrix is none (RGB, or GBR planes), the range
// full; primaries and transfer as the converted frames', but in AV1.
constexpr AVColorSpace kRgbColourMatrix = AVCOL_SPC_RGB;
constexpr AVColorRange kRgbColourRange = AVCOL_RANGE_JPEG;
// AV1's RGB: libaom's stream states RGB pictures as sRGB, BT.709 primaries with the sRGB
// transfer (the one triple with the identity matrix that AV1's colour description writes in no
// bits), whatever it is given; the container must state the same.
constexpr AVColorPrimaries kAv1RgbColourPrimaries = AVCOL_PRI_BT709;
constexpr AVColorTransferCharacteristic kAv1RgbColourTransfer = AVCOL_TRC_IEC61966_2_1;

// One planar 4:2:0 picture: full-size luma, chroma planes of half the width and height.
struct YuvPlanes {
    std::uint8_t* y;
    int yStride;  // bytes from one row to the next
    std::uint8_t* u;
    int uStride;
    std::uint8_t* v;
    int vStride;
};

// Converts one frame of `format` (its width, height, layout, stride and row order; the
// frame's bytes as VideoFormat::FrameBytes counts them) into `planes`, top row first: a
// bottom-up frame comes out the right way up. Width and height must be even and positive.
// Returns false if the converter refused.
bool ConvertToYuv420(const std::uint8_t* frame, const VideoFormat& format, const YuvPlanes& planes);

// The same into planes of 4:4:4 (three planes of the picture's size, the colour of each pixel
// kept), with the same matrix and range; for the RGB layouts only.
bool ConvertToYuv444(const std::uint8_t* frame, const VideoFormat& format, const YuvPlanes& planes);

// Copies one frame of an RGB layout of `format` into 32-bit pixels of the bytes B, G, R, X
// (`pixels`, `stride` bytes from one row to the next), top row first; every R, G and B byte
// stays as it is (lossless recording). For the RGB layouts only.
bool ConvertToBgrx(const std::uint8_t* frame, const VideoFormat& format, std::uint8_t* pixels,
                   int stride);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_COLOURCONVERSION_H

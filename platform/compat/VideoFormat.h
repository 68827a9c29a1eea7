// The video a media type describes, and the descriptions the sink writer accepts.
//
// The sink writer records one progressive H.264 stream of square pixels from RGB32 frames of the
// same size and rate. A media type is accepted only when it says so in full: major type video,
// the expected subtype, MF_MT_FRAME_SIZE, MF_MT_FRAME_RATE, MF_MT_INTERLACE_MODE progressive and
// MF_MT_PIXEL_ASPECT_RATIO 1:1, and for the stored stream an MF_MT_AVG_BITRATE above zero.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_VIDEOFORMAT_H
#define FRAMEWRITER_PLATFORM_COMPAT_VIDEOFORMAT_H

#include "platform/MediaPlatform.h"

namespace compat {

// Frame sizes the encoder takes: even (4:2:0 halves both), at most kMaxFrameDimension pixels
// either way and at most kMaxFrameMacroblocks blocks of 16 x 16 pixels (the largest frame
// H.264 defines, level 6.2).
constexpr UINT32 kMaxFrameDimension = 16384;
constexpr UINT64 kMaxFrameMacroblocks = 139264;
// Frame rates above this are refused: no player shows them, and a negative rate handed over as
// an unsigned numerator lands far above it.
constexpr UINT32 kMaxFramesPerSecond = 1000;

struct VideoFormat {
    UINT32 width = 0;                  // pixels
    UINT32 height = 0;                 // pixels
    UINT32 frameRateNumerator = 0;     // the rate is numerator / denominator frames per second
    UINT32 frameRateDenominator = 0;
    UINT32 averageBitRate = 0;         // bits per second; 0 for the input, which has none
    // Input only: whether the first row in memory is the bottom of the picture. RGB frames are
    // bottom-up unless the type's MF_MT_DEFAULT_STRIDE is positive (4 x width, top-down).
    bool bottomUp = true;

    // Same frame size and frame rate (the bit rate belongs to the stored stream only).
    bool SameFramesAs(const VideoFormat& other) const;
};

// Reads the type of the stored stream: H.264 with a bit rate. Returns S_OK with *pFormat
// filled, MF_E_INVALIDMEDIATYPE for any description the sink writer does not record, or
// E_POINTER for a null type.
HRESULT ReadEncodedFormat(IMFMediaType* pType, VideoFormat* pFormat);

// Reads the type of the frames handed to the sink writer: RGB32, rows back to back. An
// MF_MT_DEFAULT_STRIDE, if set, must be 4 x width (top-down) or its negative (bottom-up).
// Same results as above.
HRESULT ReadInputFormat(IMFMediaType* pType, VideoFormat* pFormat);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_VIDEOFORMAT_H

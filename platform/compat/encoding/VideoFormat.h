// The video a media type describes, and the descriptions the sink writer accepts.
//
// The sink writer records one progressive stream (H.264, HEVC, AV1, VP9 or FFV1) of square
// pixels from uncompressed frames of the same size and rate. A media type is accepted only when
// it says so in full: major type video, the expected subtype, MF_MT_FRAME_SIZE,
// MF_MT_FRAME_RATE, MF_MT_INTERLACE_MODE progressive and MF_MT_PIXEL_ASPECT_RATIO 1:1, and for
// the stored stream an MF_MT_AVG_BITRATE above zero. The encoding parameters of
// SetInputMediaType, when given, set the encoder.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_VIDEOFORMAT_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_VIDEOFORMAT_H

#include "include/framewriter.h"
#include "platform/MediaPlatform.h"

#include <cstddef>

namespace compat {

// The limits of a stream are the library's header's:
// - frame sizes: even (4:2:0 halves both), at most FRAMEWRITER_MAX_FRAME_SIDE pixels either way
//   and at most FRAMEWRITER_MAX_FRAME_MACROBLOCKS blocks of 16 x 16 pixels (the largest frame
//   H.264 defines, level 6.2);
// - frame rates: at most FRAMEWRITER_MAX_FRAMES_PER_SECOND (no player shows more, and a negative
//   rate handed over as an unsigned numerator lands far above it), and at least one frame in
//   FRAMEWRITER_MAX_SECONDS_PER_FRAME seconds (every container holds a frame of the rate: the MP4
//   family counts a step between two frames in 31 bits of 90 kHz, 23,860 s, less what the
//   encoder's reordering may add to it);
// - speeds (FramewriterMT_EncodingSpeed): up to FRAMEWRITER_SPEED_SMALLEST, the smallest file.
// The encoder takes the rate's numerator and denominator in lowest terms as signed 32-bit
// values.
constexpr UINT32 kMaxFrameRateTerm = 2147483647;

// A frame's pixels in memory: the subtypes the sink writer takes, bytes in memory order, and the
// layout of its converted 4:4:4 frames.
enum class FrameLayout {
    Bgrx,   // MFVideoFormat_RGB32
    Bgra,   // MFVideoFormat_ARGB32 (the alpha is not recorded)
    Rgbx,   // FramewriterVideoFormat_XBGR32
    Rgba,   // FramewriterVideoFormat_ABGR32
    Bgr24,  // MFVideoFormat_RGB24
    Rgb24,  // FramewriterVideoFormat_RGB24RedFirst
    I420,   // MFVideoFormat_I420: Y plane, U plane, V plane (half the stride)
    Nv12,   // MFVideoFormat_NV12: Y plane, then U and V interleaved (the same stride)
    // Not an input subtype: the sink writer's converted 4:4:4 frames, three planes of the
    // picture's size, the stride apart (rows back to back, top row first).
    I444,
};

// The stored stream's codec (its subtype).
enum class VideoCodec {
    H264,  // MFVideoFormat_H264
    Hevc,  // FramewriterVideoFormat_HEVC
    Av1,   // FramewriterVideoFormat_AV1
    Vp9,   // FramewriterVideoFormat_VP90
    Ffv1,  // FramewriterVideoFormat_FFV1 (always lossless)
};

struct VideoFormat {
    UINT32 width = 0;               // pixels
    UINT32 height = 0;              // pixels
    UINT32 frameRateNumerator = 0;  // the rate is numerator / denominator frames per second
    UINT32 frameRateDenominator = 0;
    UINT32 averageBitRate = 0;  // bits per second; 0 for the input, which has none
    // Stored stream only: the codec and what the type says beyond a default recording's
    // (FramewriterMT_ChromaResolution, FramewriterMT_Lossless, FramewriterMT_EncodingSpeed).
    VideoCodec codec = VideoCodec::H264;
    bool fullChroma = false;  // 4:4:4
    bool lossless = false;    // every decoded pixel equals the frame's (FFV1 always)
    UINT32 speed = 0;         // 1 (fastest) to FRAMEWRITER_SPEED_SMALLEST; 0: the default

    // Input only: the frames in memory. The stride is in bytes from one row (of the luma plane)
    // to the next; bottomUp says that the first row in memory is the bottom of the picture. An
    // RGB type is bottom-up and a YUV type top-down, rows back to back, unless its
    // MF_MT_DEFAULT_STRIDE says otherwise (negative for bottom-up).
    FrameLayout layout = FrameLayout::Bgrx;
    UINT32 stride = 0;
    bool bottomUp = true;

    // The encoder's settings: from the encoding parameters, else the platform's own (the
    // average bit rate; a key frame at least every two seconds). The rate control mode is the
    // codec API's: kRateControlConstantBitRate (averageBitRate held by a rate buffer of two
    // seconds) or kRateControlQuality (`quality`; no bit rate).
    UINT32 rateControlMode = kRateControlConstantBitRate;
    UINT32 quality = 0;           // 0 (smallest) to 100 (best), with kRateControlQuality
    UINT32 keyFrameInterval = 0;  // frames from one key frame to the next; 0: the platform's

    // Same frame size and frame rate (the bit rate belongs to the stored stream only).
    bool SameFramesAs(const VideoFormat& other) const;
    // Bytes of one input frame: every plane, the padding of the last row included.
    std::size_t FrameBytes() const;
};

// Reads the type of the stored stream: H.264, HEVC, AV1, VP9 or FFV1 with a bit rate, and its
// chroma (FramewriterMT_ChromaResolution: 444 only),
// lossless (FramewriterMT_Lossless: 0 or 1) and speed (FramewriterMT_EncodingSpeed: 0 to
// FRAMEWRITER_SPEED_SMALLEST) where the type says them. Returns S_OK with *pFormat filled,
// MF_E_INVALIDMEDIATYPE for any description the sink writer does not record, or E_POINTER for a
// null type.
HRESULT ReadEncodedFormat(IMFMediaType* pType, VideoFormat* pFormat);

// Reads the type of the frames handed to the sink writer: one of the subtypes of FrameLayout.
// An MF_MT_DEFAULT_STRIDE, if set, must be at least a row's bytes either way (even for I420),
// and a frame's bytes must fit in 32 bits. Same results as above.
HRESULT ReadInputFormat(IMFMediaType* pType, VideoFormat* pFormat);

// Reads the encoding parameters into *pFormat's encoder settings (a null store leaves them):
// CODECAPI_AVEncCommonRateControlMode (CBR: the average bit rate; Quality: a quality level),
// CODECAPI_AVEncCommonMeanBitRate (bits per second, replacing the stream's),
// CODECAPI_AVEncCommonQuality (0 to 100) and CODECAPI_AVEncMPVGOPSize (frames). Returns S_OK,
// or E_INVALIDARG for a value out of range, another rate control mode, or a key of another type.
HRESULT ReadEncoderSettings(IMFAttributes* pParameters, VideoFormat* pFormat);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_VIDEOFORMAT_H

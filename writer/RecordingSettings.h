// RecordingSettings: what a recording is to be, as the writer describes it to the platform.
//
// The three exported functions record with fixed settings (ForThreeFunctions); a recording
// opened with a settings record chooses its own. Either way the writer reads nothing else: the
// settings decide the media types, the encoder settings, the frame duration and the copy of
// each frame.
#ifndef FRAMEWRITER_WRITER_RECORDINGSETTINGS_H
#define FRAMEWRITER_WRITER_RECORDINGSETTINGS_H

#include "include/framewriter.h"
#include "platform/MediaPlatform.h"

#include <cstdint>

// The settings' values are the header's own (a settings record's fields pass through as they
// are). The speed is the header's scale: FRAMEWRITER_SPEED_DEFAULT, the codec's default for the
// size, then FRAMEWRITER_SPEED_FASTEST to FRAMEWRITER_SPEED_SMALLEST (the smallest file).

// The pixels of a frame in memory. The packed layouts name their bytes in memory order.
enum class PixelLayout : std::int32_t {
    Bgrx = FRAMEWRITER_PIXELS_BGRX,    // 32 bits: B, G, R, X (the three functions' layout)
    Rgbx = FRAMEWRITER_PIXELS_RGBX,    // 32 bits: R, G, B, X
    Bgra = FRAMEWRITER_PIXELS_BGRA,    // 32 bits: B, G, R, A (the alpha is not recorded)
    Rgba = FRAMEWRITER_PIXELS_RGBA,    // 32 bits: R, G, B, A
    Bgr24 = FRAMEWRITER_PIXELS_BGR24,  // 24 bits: B, G, R
    Rgb24 = FRAMEWRITER_PIXELS_RGB24,  // 24 bits: R, G, B
    I420 = FRAMEWRITER_PIXELS_I420,    // planar 4:2:0: luma, then U and V planes at half the stride
    Nv12 =
        FRAMEWRITER_PIXELS_NV12,  // planar 4:2:0: luma, then one plane of U, V pairs, same stride
};

// The compressed stream.
enum class Codec : std::int32_t {
    H264 = FRAMEWRITER_CODEC_H264,
    Hevc = FRAMEWRITER_CODEC_HEVC,
    Av1 = FRAMEWRITER_CODEC_AV1,
    Vp9 = FRAMEWRITER_CODEC_VP9,
    Ffv1 = FRAMEWRITER_CODEC_FFV1,  // lossless only
};

// The colour's resolution in the stream.
enum class Chroma : std::int32_t {
    Yuv420 = FRAMEWRITER_CHROMA_420,
    Yuv444 = FRAMEWRITER_CHROMA_444,
};

enum class RateControl : std::int32_t {
    // The bit rate, held on average by the platform's rate buffer.
    AverageBitRate = FRAMEWRITER_RATE_CONTROL_BIT_RATE,
    // A quality level; the bit rate follows the content.
    ConstantQuality = FRAMEWRITER_RATE_CONTROL_QUALITY,
};

// One plane of a frame as the writer copies it: `rows` lines of `rowBytes` bytes, `stride` bytes
// apart, starting `offset` bytes into the frame and into the buffer alike. With `turnedOver` the
// host's last row becomes the buffer's first, and so on: bottom-up rows become top-down.
struct FramePlane {
    std::uint32_t offset;
    std::uint32_t stride;
    std::uint32_t rowBytes;
    std::uint32_t rows;
    bool turnedOver;
};

// The lowest average bit rate: the encoder counts its rate in whole kilobits per second
// (libx264 refuses a rate of 0 of them).
constexpr std::uint32_t kLowestBitRate = 1000;  // bits per second

struct RecordingSettings {
    std::int32_t width = 0;   // pixels
    std::int32_t height = 0;  // pixels
    // Frames per second = rateNumerator / rateDenominator.
    std::uint32_t rateNumerator = 30;
    std::uint32_t rateDenominator = 1;
    RateControl rateControl = RateControl::AverageBitRate;
    std::uint32_t averageBitRate = 800000;  // bits per second, kLowestBitRate or more
    std::uint32_t quality = 55;             // 0 to 100, with RateControl::ConstantQuality
    std::uint32_t keyFrameInterval = 0;     // frames; 0: the platform's (at most two seconds)
    PixelLayout pixelLayout = PixelLayout::Bgrx;
    std::int32_t rowStride = 0;  // bytes from one row (of the luma plane) to the next; 0: packed
    bool bottomUp = true;        // the first row in memory is the bottom of the picture
    // Set by ForThreeFunctions: a refusal's words name InitMFSink's arguments (its fps as given)
    // rather than the fields of a settings record.
    bool fromThreeFunctions = false;
    std::int32_t givenFps = 0;
    // The stream: a codec (H.264 unless set; in a .webm file VP9, see OutputSubtypeFor), its
    // chroma, whether every pixel comes back as given (0 or 1), and the speed on the common scale.
    Codec codec = Codec::H264;
    Chroma chroma = Chroma::Yuv420;
    std::int32_t lossless = 0;
    std::int32_t speed = FRAMEWRITER_SPEED_DEFAULT;
    // The codec left at its default follows the file's name: VP9 in .webm (a recording with
    // settings). The three functions record H.264 whatever the name.
    bool defaultCodecFollowsName = true;

    // The settings of InitMFSink: `fps` frames per second, 800000 bits per second, the
    // defaults otherwise (its frames, which all follow the rate, are kept at their times as a
    // recording with settings keeps them: both write the same stream).
    static RecordingSettings ForThreeFunctions(std::int32_t width, std::int32_t height,
                                               std::int32_t fps);

    // E_INVALIDARG for a setting out of its range (a layout, rate control or quality that does
    // not exist, a bit rate of 0, a frame rate whose numerator or denominator in lowest terms is
    // above 2147483647, a stride shorter than a row, an odd stride for I420) or a
    // frame whose bytes do not fit in 32 bits; MF_E_INVALIDMEDIATYPE for a size or rate that no
    // stream can have (zero, negative or odd sizes, a zero part of the rate), and on Windows for
    // a layout with red first (RGBX, RGBA, RGB24), for which Media Foundation has no subtype
    // that it converts; else S_OK. A refusal's words (common/FailureWords.h) name the field or
    // argument, its value and what is allowed.
    HRESULT Check() const;

    // E_INVALIDARG for a codec, chroma or speed that does not exist, a lossless other than 0
    // or 1, or 4:4:4 chroma for a layout whose frames carry 4:2:0 colour (I420, NV12); else S_OK.
    // Checked with Check, after it, before anything starts.
    HRESULT CheckStream() const;

    // The stored stream's subtype: the codec's (MFVideoFormat_H264, or the values of
    // MFVideoFormat_HEVC, _AV1, _VP90, or the library's FFV1), for a file whose name ends in .webm
    // (`webmFile`) VP9 when the codec is left at H.264, the default (a .webm file holds no H.264).
    const GUID& OutputSubtypeFor(bool webmFile) const;
    // Whether the stored stream's type says more than a default recording's: a chroma, lossless
    // or speed of its own (each said on the output type only when it is not the default).
    bool HasStreamAttributes() const;
    // What the platform's encoders cannot record, in words that name the setting and say what
    // the platform takes; null where it records the stream. On Windows Media Foundation encodes
    // H.264 and HEVC (`outputSubtype`, the stored stream's from OutputSubtypeFor: a .webm file's
    // VP9 is refused as well), in 4:2:0, never losslessly; on Linux always null.
    const char* WhatThePlatformCannotRecord(const GUID& outputSubtype) const;
    // MF_E_INVALIDMEDIATYPE, the platform's answer to a stream it has no encoder for, when
    // WhatThePlatformCannotRecord has words; else S_OK. Checked after CheckStream, before
    // anything starts (on Windows the platform empties an existing file before it looks at the
    // stream).
    HRESULT CheckPlatformStream(const GUID& outputSubtype) const;
    // Whether the encoder's settings say the speed as the codec API's quality-versus-speed
    // trade-off (on Windows, for a speed other than the default): *pValue is then 0 for the
    // fastest (1) to 100 for the smallest file (9), evenly in between.
    bool EncoderQualityVsSpeed(UINT32* pValue) const;

    // The platform's subtype for the layout (on Windows BGRA is RGB32, the same bytes).
    const GUID& InputSubtype() const;
    // Bytes from one row to the next: the given stride, or the bytes of a row.
    std::uint32_t Stride() const;
    // Bytes of one frame: every plane, the padding of the last row included.
    std::uint64_t FrameBytes() const;
    // The frame's planes (one for the packed layouts); returns how many. On Windows the planes
    // of a bottom-up planar frame are turned over by the copy: Media Foundation takes YUV
    // top-down only.
    int Planes(FramePlane planes[3]) const;
    // Whether the input type must say its stride: when the buffer's is not the subtype's default
    // (RGB bottom-up, YUV top-down, rows back to back). *pStride is then the attribute's value,
    // negative for bottom-up.
    bool DescribesStride(std::int32_t* pStride) const;
    // Whether the encoder is given settings of its own: a quality level, a key-frame interval,
    // or (on Windows) a speed.
    bool HasEncoderSettings() const;
};

#endif  // FRAMEWRITER_WRITER_RECORDINGSETTINGS_H

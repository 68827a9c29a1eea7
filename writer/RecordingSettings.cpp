// The settings of a recording: their checks, and what follows from them for the platform.
#include "writer/RecordingSettings.h"

#include "common/FailureWords.h"

#include <numeric>

namespace {

// What the platform's sink writer takes as frames, where Media Foundation and the Linux platform
// differ. Media Foundation's colour converters take no subtype with red in the first byte, and
// take YUV frames top-down only (a YUV type's stride says its row length, not its order).
// Windows 7's converter takes no ARGB32 either; BGRA is the bytes of RGB32, whose fourth byte is
// not recorded, so it is described as RGB32 there.
#if defined(_WIN32)
constexpr bool kPlatformTakesRedFirstPixels = false;
constexpr bool kPlatformTakesBottomUpYuv = false;
constexpr bool kPlatformTakesAlphaSubtype = false;
#else
constexpr bool kPlatformTakesRedFirstPixels = true;
constexpr bool kPlatformTakesBottomUpYuv = true;
constexpr bool kPlatformTakesAlphaSubtype = true;
#endif

// What the platform's encoders record, where the two differ. Media Foundation encodes H.264 and
// (where the system has the encoder) HEVC, in 4:2:0 and never losslessly, and takes the speed
// as the codec API's quality-versus-speed trade-off among the encoder's settings; the Linux
// platform records every codec, chroma and lossless stream, and takes the speed on the stored
// stream's type.
#if defined(_WIN32)
constexpr bool kPlatformRecordsEveryStream = false;
constexpr bool kPlatformTakesSpeedAsEncoderSetting = true;
#else
constexpr bool kPlatformRecordsEveryStream = true;
constexpr bool kPlatformTakesSpeedAsEncoderSetting = false;
#endif

bool IsPlanar(PixelLayout layout) {
    return layout == PixelLayout::I420 || layout == PixelLayout::Nv12;
}

bool IsRedFirst(PixelLayout layout) {
    return layout == PixelLayout::Rgbx || layout == PixelLayout::Rgba ||
           layout == PixelLayout::Rgb24;
}

// Whether the writer's copy turns the host's bottom-up rows top-down, for a platform that takes
// the layout top-down only.
bool CopyTurnsRowsOver(const RecordingSettings& settings) {
    return !kPlatformTakesBottomUpYuv && settings.bottomUp && IsPlanar(settings.pixelLayout);
}

// Bytes of one pixel of a packed layout; of the luma plane for the planar ones.
std::uint32_t BytesPerPixel(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Bgr24:
    case PixelLayout::Rgb24: return 3;
    case PixelLayout::I420:
    case PixelLayout::Nv12: return 1;
    default: return 4;
    }
}

// The header's name of a layout, for the words of a refusal.
const char* LayoutName(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Bgrx: return "BGRX";
    case PixelLayout::Rgbx: return "RGBX";
    case PixelLayout::Bgra: return "BGRA";
    case PixelLayout::Rgba: return "RGBA";
    case PixelLayout::Bgr24: return "BGR24";
    case PixelLayout::Rgb24: return "RGB24";
    case PixelLayout::I420: return "I420";
    case PixelLayout::Nv12: return "NV12";
    default: return "unknown";
    }
}

bool IsKnown(PixelLayout layout) {
    return static_cast<std::int32_t>(layout) >= static_cast<std::int32_t>(PixelLayout::Bgrx) &&
           static_cast<std::int32_t>(layout) <= static_cast<std::int32_t>(PixelLayout::Nv12);
}

// The bytes of one row, with the width taken as an unsigned 32-bit value (as the frame size is).
std::uint64_t RowBytes(const RecordingSettings& settings) {
    return std::uint64_t{BytesPerPixel(settings.pixelLayout)} *
           static_cast<std::uint32_t>(settings.width);
}

// The largest numerator or denominator of a frame rate in lowest terms: the encoders take both
// as signed 32-bit values.
constexpr std::uint64_t kLargestRateTerm = 2147483647;

// Whether a frame rate of two parts above zero, in lowest terms, has both at most
// kLargestRateTerm (4294967291/4294967295 is in lowest terms already and has not).
bool RateTermsFit(std::uint32_t numerator, std::uint32_t denominator) {
    if (numerator == 0 || denominator == 0) return true;  // refused as no stream's rate below
    const std::uint64_t divisor = std::gcd(numerator, denominator);
    return numerator / divisor <= kLargestRateTerm && denominator / divisor <= kLargestRateTerm;
}

// Whether the colour converter can reach every row of the frame. libyuv (on Linux) and Media
// Foundation's pitch (on Windows) take a stride as a signed 32-bit int; libyuv's 4:2:0
// conversions step two rows at a time (2 x stride, an int), and start a bottom-up frame at its
// last row, (rows - 1) x stride bytes in, also computed as an int. The colour planes have no
// more rows and no longer a stride than the luma plane, so the luma plane decides. Rows back to
// back always fit at the sizes an encoder takes (at most 4 x 16384 bytes a row and 16384 rows);
// beyond those the platform's own answer stays. Called once the frame's bytes are known to fit
// in 32 bits.
bool StridesFitTheConverter(const RecordingSettings& settings) {
    if (settings.rowStride == 0) return true;
    const std::uint64_t stride = static_cast<std::uint64_t>(settings.rowStride);
    const std::uint64_t rows = static_cast<std::uint32_t>(settings.height);
    const std::uint64_t stepped = settings.bottomUp && rows > 2 ? rows - 1 : 2;
    return stride * stepped <= static_cast<std::uint64_t>(INT32_MAX);
}

}  // namespace

RecordingSettings RecordingSettings::ForThreeFunctions(std::int32_t width, std::int32_t height,
                                                       std::int32_t fps) {
    RecordingSettings settings;
    settings.width = width;
    settings.height = height;
    // A rate below 1 is refused as a numerator of 0 would be.
    settings.rateNumerator = fps > 0 ? static_cast<std::uint32_t>(fps) : 0;
    settings.rateDenominator = 1;
    settings.rateControl = RateControl::AverageBitRate;
    settings.averageBitRate = 800000;
    settings.keyFrameInterval = 0;
    settings.pixelLayout = PixelLayout::Bgrx;
    settings.rowStride = 0;
    settings.bottomUp = true;
    settings.fromThreeFunctions = true;
    settings.givenFps = fps;
    // H.264, as the three functions promise: a .webm file cannot hold it and is refused.
    settings.defaultCodecFollowsName = false;
    return settings;
}

HRESULT RecordingSettings::CheckStream() const {
    using failure_words::Set;
    const auto codecNumber = static_cast<std::int32_t>(codec);
    if (codecNumber < static_cast<std::int32_t>(Codec::H264) ||
        codecNumber > static_cast<std::int32_t>(Codec::Ffv1)) {
        Set(E_INVALIDARG, "codec %d: 0 (FRAMEWRITER_CODEC_H264) to 4 (FRAMEWRITER_CODEC_FFV1)",
            static_cast<int>(codecNumber));
        return E_INVALIDARG;
    }
    if (chroma != Chroma::Yuv420 && chroma != Chroma::Yuv444) {
        Set(E_INVALIDARG, "chroma %d: 0 (FRAMEWRITER_CHROMA_420) or 1 (FRAMEWRITER_CHROMA_444)",
            static_cast<int>(chroma));
        return E_INVALIDARG;
    }
    if (lossless != 0 && lossless != 1) {
        Set(E_INVALIDARG, "lossless %d: 0 or 1", static_cast<int>(lossless));
        return E_INVALIDARG;
    }
    if (speed < FRAMEWRITER_SPEED_DEFAULT || speed > FRAMEWRITER_SPEED_SMALLEST) {
        Set(E_INVALIDARG, "speed %d: 0 (the codec's default) or 1 (fastest) to 9 (smallest file)",
            static_cast<int>(speed));
        return E_INVALIDARG;
    }
    // A 4:2:0 frame has no colour of each pixel to keep.
    if (chroma == Chroma::Yuv444 && IsPlanar(pixelLayout)) {
        Set(E_INVALIDARG,
            "chroma 4:4:4 with pixel_layout %d: I420 and NV12 frames have 4:2:0 colour only",
            static_cast<int>(pixelLayout));
        return E_INVALIDARG;
    }
    return S_OK;
}

const GUID& RecordingSettings::OutputSubtypeFor(bool webmFile) const {
    switch (codec) {
    case Codec::Hevc: return FramewriterVideoFormat_HEVC;
    case Codec::Av1: return FramewriterVideoFormat_AV1;
    case Codec::Vp9: return FramewriterVideoFormat_VP90;
    case Codec::Ffv1: return FramewriterVideoFormat_FFV1;
    default: return webmFile ? FramewriterVideoFormat_VP90 : MFVideoFormat_H264;
    }
}

const char* RecordingSettings::WhatThePlatformCannotRecord(const GUID& outputSubtype) const {
    if (kPlatformRecordsEveryStream) return nullptr;
    const bool mediaFoundationEncodes =
        outputSubtype == MFVideoFormat_H264 || outputSubtype == FramewriterVideoFormat_HEVC;
    if (!mediaFoundationEncodes) {
        switch (codec) {
        case Codec::Av1:
            return "codec 2 (AV1): on Windows 0 (FRAMEWRITER_CODEC_H264) or 1 (FRAMEWRITER_CODEC_HEVC), "
                   "the codecs Media Foundation encodes";
        case Codec::Vp9:
            return "codec 3 (VP9): on Windows 0 (FRAMEWRITER_CODEC_H264) or 1 (FRAMEWRITER_CODEC_HEVC), "
                   "the codecs Media Foundation encodes";
        case Codec::Ffv1:
            return "codec 4 (FFV1): on Windows 0 (FRAMEWRITER_CODEC_H264) or 1 (FRAMEWRITER_CODEC_HEVC), "
                   "the codecs Media Foundation encodes; it records nothing losslessly";
        // H.264 left at the default in a .webm file, which holds VP9 or AV1 only.
        default:
            return "a .webm file holds VP9 or AV1, which Media Foundation does not encode: on Windows "
                   "record H.264 or HEVC in .mp4";
        }
    }
    if (chroma == Chroma::Yuv444) {
        return "chroma 1 (FRAMEWRITER_CHROMA_444): on Windows 0 (FRAMEWRITER_CHROMA_420), the chroma "
               "Media Foundation's encoders record";
    }
    if (lossless != 0)
        return "lossless 1: Media Foundation's encoders record nothing losslessly; on Windows 0";
    return nullptr;
}

HRESULT RecordingSettings::CheckPlatformStream(const GUID& outputSubtype) const {
    const char* words = WhatThePlatformCannotRecord(outputSubtype);
    if (words == nullptr) return S_OK;
    failure_words::Set(MF_E_INVALIDMEDIATYPE, "%s", words);
    return MF_E_INVALIDMEDIATYPE;
}

bool RecordingSettings::EncoderQualityVsSpeed(UINT32* pValue) const {
    if (!kPlatformTakesSpeedAsEncoderSetting || speed < FRAMEWRITER_SPEED_FASTEST ||
        speed > FRAMEWRITER_SPEED_SMALLEST) {
        return false;
    }
    // 1 to 9 spread evenly over 0 to 100, to the nearest: 0, 13, 25, 38, 50, 63, 75, 88, 100.
    const std::uint32_t steps = static_cast<std::uint32_t>(speed - FRAMEWRITER_SPEED_FASTEST);
    const std::uint32_t span =
        static_cast<std::uint32_t>(FRAMEWRITER_SPEED_SMALLEST - FRAMEWRITER_SPEED_FASTEST);
    *pValue = kQualityVsSpeedFastest +
              (steps * (kQualityVsSpeedBest - kQualityVsSpeedFastest) + span / 2) / span;
    return true;
}

bool RecordingSettings::HasStreamAttributes() const {
    return chroma != Chroma::Yuv420 || lossless != 0 || speed != FRAMEWRITER_SPEED_DEFAULT;
}

HRESULT RecordingSettings::Check() const {
    using failure_words::Set;
    const std::int32_t layoutNumber = static_cast<std::int32_t>(pixelLayout);
    if (!IsKnown(pixelLayout)) {
        Set(E_INVALIDARG,
            "pixel_layout %d: 0 (FRAMEWRITER_PIXELS_BGRX) to 7 (FRAMEWRITER_PIXELS_NV12)",
            static_cast<int>(layoutNumber));
        return E_INVALIDARG;
    }
    if (rateControl != RateControl::AverageBitRate && rateControl != RateControl::ConstantQuality) {
        Set(E_INVALIDARG,
            "rate_control %d: 0 (FRAMEWRITER_RATE_CONTROL_BIT_RATE) or 1 (FRAMEWRITER_RATE_CONTROL_QUALITY)",
            static_cast<int>(rateControl));
        return E_INVALIDARG;
    }
    if (quality > 100) {
        Set(E_INVALIDARG, "quality %u: 0 to 100", static_cast<unsigned>(quality));
        return E_INVALIDARG;
    }
    if (averageBitRate < kLowestBitRate) {
        Set(E_INVALIDARG, "bit_rate %u: %u to 4294967295 bits per second",
            static_cast<unsigned>(averageBitRate), static_cast<unsigned>(kLowestBitRate));
        return E_INVALIDARG;
    }
    if (rowStride < 0) {
        Set(E_INVALIDARG, "row_stride %d: 0 (rows back to back) or at least a row's bytes",
            static_cast<int>(rowStride));
        return E_INVALIDARG;
    }
    // A stride is given only for rows the width fills; the width's own check comes below.
    if (rowStride != 0 && width > 0) {
        if (static_cast<std::uint64_t>(rowStride) < RowBytes(*this)) {
            Set(E_INVALIDARG,
                "row_stride %d: at least a row's %llu bytes (%d pixels of %s), or 0 for rows back to back",
                static_cast<int>(rowStride), static_cast<unsigned long long>(RowBytes(*this)),
                static_cast<int>(width), LayoutName(pixelLayout));
            return E_INVALIDARG;
        }
        // The chroma planes of I420 have half the luma stride.
        if (pixelLayout == PixelLayout::I420 && rowStride % 2 != 0) {
            Set(E_INVALIDARG,
                "row_stride %d: even for I420, whose colour planes are half of it apart",
                static_cast<int>(rowStride));
            return E_INVALIDARG;
        }
    }
    // A frame that the 32-bit buffer length cannot describe.
    if (FrameBytes() > UINT32_MAX) {
        Set(E_INVALIDARG,
            "a frame of %dx%d pixels in %s is %llu bytes: at most 4294967295 (32 bits)",
            static_cast<int>(width), static_cast<int>(height), LayoutName(pixelLayout),
            static_cast<unsigned long long>(FrameBytes()));
        return E_INVALIDARG;
    }
    if (!RateTermsFit(rateNumerator, rateDenominator)) {
        Set(E_INVALIDARG,
            "frame rate %u/%u: numerator and denominator in lowest terms at most %llu",
            static_cast<unsigned>(rateNumerator), static_cast<unsigned>(rateDenominator),
            static_cast<unsigned long long>(kLargestRateTerm));
        return E_INVALIDARG;
    }
    // A stride, or a bottom-up frame's offset of its last row, that the converter cannot take.
    if (!StridesFitTheConverter(*this)) {
        Set(E_INVALIDARG,
            "row_stride %d with %d %s rows: at most 1073741823 (2^30 - 1), and with bottom-up "
            "rows (height - 1) x row_stride at most 2147483647",
            static_cast<int>(rowStride), static_cast<int>(height),
            bottomUp ? "bottom-up" : "top-down");
        return E_INVALIDARG;
    }
    // A layout for which the platform has no subtype that it converts: the platform's own
    // answer to such a type, before anything starts.
    if (!kPlatformTakesRedFirstPixels && IsRedFirst(pixelLayout)) {
        Set(MF_E_INVALIDMEDIATYPE,
            "pixel_layout %d (%s): on Windows a layout with blue first (BGRX, BGRA, BGR24), "
            "I420 or NV12",
            static_cast<int>(layoutNumber), LayoutName(pixelLayout));
        return MF_E_INVALIDMEDIATYPE;
    }
    // Any H.264 stream: both sizes and both parts of the rate above zero, and the sizes even,
    // since 4:2:0 colour covers the picture in blocks of 2 x 2 pixels.
    const bool widthRefused = width <= 0 || width % 2 != 0;
    if (widthRefused || height <= 0 || height % 2 != 0) {
        Set(MF_E_INVALIDMEDIATYPE,
            "%s %d: an even number of pixels above 0 (4:2:0 colour covers 2x2 pixels)",
            widthRefused ? "width" : "height", static_cast<int>(widthRefused ? width : height));
        return MF_E_INVALIDMEDIATYPE;
    }
    if (rateNumerator == 0 || rateDenominator == 0) {
        if (fromThreeFunctions) {
            Set(MF_E_INVALIDMEDIATYPE, "fps %d: 1 to 1000 frames per second",
                static_cast<int>(givenFps));
        } else {
            Set(MF_E_INVALIDMEDIATYPE,
                "frame rate %u/%u: numerator and denominator above 0, from 1/21600 to 1000 "
                "frames per second",
                static_cast<unsigned>(rateNumerator), static_cast<unsigned>(rateDenominator));
        }
        return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

const GUID& RecordingSettings::InputSubtype() const {
    switch (pixelLayout) {
    case PixelLayout::Rgbx: return FramewriterVideoFormat_XBGR32;
    case PixelLayout::Bgra:
        return kPlatformTakesAlphaSubtype ? MFVideoFormat_ARGB32 : MFVideoFormat_RGB32;
    case PixelLayout::Rgba: return FramewriterVideoFormat_ABGR32;
    case PixelLayout::Bgr24: return MFVideoFormat_RGB24;
    case PixelLayout::Rgb24: return FramewriterVideoFormat_RGB24RedFirst;
    case PixelLayout::I420: return MFVideoFormat_I420;
    case PixelLayout::Nv12: return MFVideoFormat_NV12;
    default: return MFVideoFormat_RGB32;
    }
}

std::uint32_t RecordingSettings::Stride() const {
    return rowStride != 0 ? static_cast<std::uint32_t>(rowStride)
                          : static_cast<std::uint32_t>(RowBytes(*this));
}

std::uint64_t RecordingSettings::FrameBytes() const {
    // Computed from the unsigned sizes, as the media type's frame size carries them: a negative
    // size makes a frame too large to describe.
    const std::uint64_t stride =
        rowStride != 0 ? static_cast<std::uint64_t>(rowStride) : RowBytes(*this);
    const std::uint64_t rows = static_cast<std::uint32_t>(height);
    const std::uint64_t lumaBytes = stride * rows;
    // Both 4:2:0 layouts add half a luma plane of colour (I420 two planes of a quarter each).
    return IsPlanar(pixelLayout) ? lumaBytes + lumaBytes / 2 : lumaBytes;
}

int RecordingSettings::Planes(FramePlane planes[3]) const {
    const std::uint32_t stride = Stride();
    const std::uint32_t rows = static_cast<std::uint32_t>(height);
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(RowBytes(*this));
    const bool turnedOver = CopyTurnsRowsOver(*this);
    planes[0] = FramePlane{0, stride, rowBytes, rows, turnedOver};
    if (pixelLayout == PixelLayout::I420) {
        const std::uint32_t chromaBytes = stride / 2 * (rows / 2);
        planes[1] = FramePlane{stride * rows, stride / 2, rowBytes / 2, rows / 2, turnedOver};
        planes[2] =
            FramePlane{stride * rows + chromaBytes, stride / 2, rowBytes / 2, rows / 2, turnedOver};
        return 3;
    }
    if (pixelLayout == PixelLayout::Nv12) {
        planes[1] = FramePlane{stride * rows, stride, rowBytes, rows / 2, turnedOver};
        return 2;
    }
    return 1;
}

bool RecordingSettings::DescribesStride(std::int32_t* pStride) const {
    const bool subtypeIsBottomUp = !IsPlanar(pixelLayout);
    // The order of the rows in the buffer, which the copy may have turned over.
    const bool bufferIsBottomUp = bottomUp && !CopyTurnsRowsOver(*this);
    const bool packed = rowStride == 0 || static_cast<std::uint64_t>(rowStride) == RowBytes(*this);
    if (packed && bufferIsBottomUp == subtypeIsBottomUp) return false;
    const std::int32_t stride = static_cast<std::int32_t>(Stride());
    *pStride = bufferIsBottomUp ? -stride : stride;
    return true;
}

bool RecordingSettings::HasEncoderSettings() const {
    UINT32 qualityVsSpeed = 0;
    return rateControl == RateControl::ConstantQuality || keyFrameInterval != 0 ||
           EncoderQualityVsSpeed(&qualityVsSpeed);
}

// Reading and checking the media types of the sink writer's stream.
#include "platform/compat/encoding/VideoFormat.h"

#include "common/FailureWords.h"

#include <cstddef>
#include <cstdint>
#include <numeric>

namespace compat {

namespace {

UINT32 HighHalf(UINT64 pair) { return static_cast<UINT32>(pair >> 32); }
UINT32 LowHalf(UINT64 pair) { return static_cast<UINT32>(pair); }

bool IsEncodableSize(UINT32 width, UINT32 height) {
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return false;
    if (width > FRAMEWRITER_MAX_FRAME_SIDE || height > FRAMEWRITER_MAX_FRAME_SIDE) return false;
    const UINT64 macroblocks = static_cast<UINT64>((width + 15) / 16) * ((height + 15) / 16);
    return macroblocks <= FRAMEWRITER_MAX_FRAME_MACROBLOCKS;
}

// The words of a size that IsEncodableSize refuses.
void SayWhySizeIsRefused(UINT32 width, UINT32 height) {
    using failure_words::Set;
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
        Set(MF_E_INVALIDMEDIATYPE, "%ux%u: width and height even and above 0",
            static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else if (width > FRAMEWRITER_MAX_FRAME_SIDE || height > FRAMEWRITER_MAX_FRAME_SIDE) {
        Set(MF_E_INVALIDMEDIATYPE, "%ux%u: each side at most %u", static_cast<unsigned>(width),
            static_cast<unsigned>(height), static_cast<unsigned>(FRAMEWRITER_MAX_FRAME_SIDE));
    } else {
        const UINT64 macroblocks = static_cast<UINT64>((width + 15) / 16) * ((height + 15) / 16);
        Set(MF_E_INVALIDMEDIATYPE,
            "%ux%u is %llu blocks of 16x16 (a part block counts whole): at most 8192x4352 or %llu blocks of 16x16",
            static_cast<unsigned>(width), static_cast<unsigned>(height),
            static_cast<unsigned long long>(macroblocks),
            static_cast<unsigned long long>(FRAMEWRITER_MAX_FRAME_MACROBLOCKS));
    }
}

struct InputSubtype {
    const GUID* subtype;
    FrameLayout layout;
};

const InputSubtype kInputSubtypes[] = {
    {&MFVideoFormat_RGB32, FrameLayout::Bgrx},
    {&MFVideoFormat_ARGB32, FrameLayout::Bgra},
    {&FramewriterVideoFormat_XBGR32, FrameLayout::Rgbx},
    {&FramewriterVideoFormat_ABGR32, FrameLayout::Rgba},
    {&MFVideoFormat_RGB24, FrameLayout::Bgr24},
    {&FramewriterVideoFormat_RGB24RedFirst, FrameLayout::Rgb24},
    {&MFVideoFormat_I420, FrameLayout::I420},
    {&MFVideoFormat_NV12, FrameLayout::Nv12},
};

bool IsPlanar(FrameLayout layout) {
    return layout == FrameLayout::I420 || layout == FrameLayout::Nv12;
}

// Bytes of a row's pixels (of the luma plane for the planar layouts).
std::uint64_t RowBytes(FrameLayout layout, UINT32 width) {
    switch (layout) {
    case FrameLayout::Bgr24:
    case FrameLayout::Rgb24: return 3ull * width;
    case FrameLayout::I420:
    case FrameLayout::Nv12:
    case FrameLayout::I444: return width;
    default: return 4ull * width;
    }
}

std::uint64_t FrameBytesOf(FrameLayout layout, std::uint64_t stride, UINT32 height) {
    const std::uint64_t lumaBytes = stride * height;
    if (layout == FrameLayout::I444) return 3 * lumaBytes;
    return IsPlanar(layout) ? lumaBytes + lumaBytes / 2 : lumaBytes;
}

struct EncodedSubtype {
    const GUID* subtype;
    VideoCodec codec;
};

const EncodedSubtype kEncodedSubtypes[] = {
    {&MFVideoFormat_H264, VideoCodec::H264},
    {&FramewriterVideoFormat_HEVC, VideoCodec::Hevc},
    {&FramewriterVideoFormat_AV1, VideoCodec::Av1},
    {&FramewriterVideoFormat_VP90, VideoCodec::Vp9},
    {&FramewriterVideoFormat_FFV1, VideoCodec::Ffv1},
};

// Whether `subtype` is one of `table`'s; if so, *pFound is the value its entry gives it.
template <typename Entry, std::size_t N, typename Value>
bool FindSubtype(const GUID& subtype, const Entry (&table)[N], Value Entry::*value, Value* pFound) {
    for (const Entry& known : table) {
        if (subtype == *known.subtype) {
            *pFound = known.*value;
            return true;
        }
    }
    return false;
}

// Reads the stream attributes a default recording leaves unsaid into *pFormat: absent, each
// keeps its default; a value out of range or of another type makes the type invalid.
HRESULT ReadStreamAttributes(IMFMediaType* pType, VideoFormat* pFormat) {
    const auto read = [pType](REFGUID key, UINT32* pValue) {
        const HRESULT found = pType->GetUINT32(key, pValue);
        return found == MF_E_ATTRIBUTENOTFOUND ? S_FALSE
                                               : (FAILED(found) ? MF_E_INVALIDMEDIATYPE : S_OK);
    };
    UINT32 chroma = 0;
    UINT32 lossless = 0;
    UINT32 speed = 0;
    HRESULT hr = read(FramewriterMT_ChromaResolution, &chroma);
    if (hr == S_OK) {
        if (chroma != kChromaResolution444) return MF_E_INVALIDMEDIATYPE;
        pFormat->fullChroma = true;
    }
    if (SUCCEEDED(hr)) hr = read(FramewriterMT_Lossless, &lossless);
    if (hr == S_OK) {
        if (lossless > 1) return MF_E_INVALIDMEDIATYPE;
        pFormat->lossless = lossless == 1;
    }
    if (SUCCEEDED(hr)) hr = read(FramewriterMT_EncodingSpeed, &speed);
    if (hr == S_OK) {
        if (speed > FRAMEWRITER_SPEED_SMALLEST) return MF_E_INVALIDMEDIATYPE;
        pFormat->speed = speed;
    }
    if (FAILED(hr)) return hr;
    if (pFormat->codec == VideoCodec::Ffv1) pFormat->lossless = true;  // FFV1 knows no other
    return S_OK;
}

// Whether libyuv can reach every row: it takes a stride as an int, steps two rows at a time in
// its 4:2:0 conversions (2 x stride, an int) and starts a bottom-up frame at its last row,
// (rows - 1) x stride bytes in, also an int. The colour planes have no more rows and no longer a
// stride than the luma plane, which decides. Called once the frame is known to fit in 32 bits.
bool StridesFitTheConverter(std::uint64_t stride, UINT32 height, bool bottomUp) {
    const std::uint64_t stepped = bottomUp && height > 2 ? std::uint64_t{height} - 1 : 2;
    return stride * stepped <= static_cast<std::uint64_t>(INT32_MAX);
}

// From one frame in FRAMEWRITER_MAX_SECONDS_PER_FRAME seconds to FRAMEWRITER_MAX_FRAMES_PER_SECOND,
// its terms in lowest terms at most kMaxFrameRateTerm.
bool IsReasonableRate(UINT32 numerator, UINT32 denominator) {
    if (numerator == 0 || denominator == 0) return false;
    const UINT64 divisor = std::gcd(numerator, denominator);
    if (numerator / divisor > kMaxFrameRateTerm || denominator / divisor > kMaxFrameRateTerm)
        return false;
    return numerator <= static_cast<UINT64>(FRAMEWRITER_MAX_FRAMES_PER_SECOND) * denominator &&
           static_cast<UINT64>(numerator) * FRAMEWRITER_MAX_SECONDS_PER_FRAME >= denominator;
}

// The words of a rate that IsReasonableRate refuses.
void SayWhyRateIsRefused(UINT32 numerator, UINT32 denominator) {
    if (numerator == 0 || denominator == 0) {
        failure_words::Set(MF_E_INVALIDMEDIATYPE,
                           "frame rate %u/%u: numerator and denominator above 0",
                           static_cast<unsigned>(numerator), static_cast<unsigned>(denominator));
        return;
    }
    failure_words::Set(
        MF_E_INVALIDMEDIATYPE,
        "frame rate %u/%u (%.6g frames per second): from 1/%u (a frame in six hours) to %u frames "
        "per second",
        static_cast<unsigned>(numerator), static_cast<unsigned>(denominator),
        static_cast<double>(numerator) / denominator,
        static_cast<unsigned>(FRAMEWRITER_MAX_SECONDS_PER_FRAME),
        static_cast<unsigned>(FRAMEWRITER_MAX_FRAMES_PER_SECOND));
}

// The description both types share; any missing or refused attribute makes the type invalid.
// `subtypeIsExpected` decides the subtype.
template <typename SubtypeCheck>
HRESULT ReadVideo(IMFMediaType* pType, SubtypeCheck subtypeIsExpected, VideoFormat* pFormat) {
    if (pType == nullptr || pFormat == nullptr) return E_POINTER;
    GUID majorType = {};
    GUID subtype = {};
    UINT32 interlaceMode = 0;
    UINT64 frameSize = 0;
    UINT64 frameRate = 0;
    UINT64 pixelAspectRatio = 0;

    HRESULT hr = pType->GetGUID(MF_MT_MAJOR_TYPE, &majorType);
    if (SUCCEEDED(hr)) hr = pType->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (SUCCEEDED(hr)) hr = pType->GetUINT32(MF_MT_INTERLACE_MODE, &interlaceMode);
    if (SUCCEEDED(hr)) hr = pType->GetUINT64(MF_MT_FRAME_SIZE, &frameSize);
    if (SUCCEEDED(hr)) hr = pType->GetUINT64(MF_MT_FRAME_RATE, &frameRate);
    if (SUCCEEDED(hr)) hr = pType->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &pixelAspectRatio);
    if (FAILED(hr)) return MF_E_INVALIDMEDIATYPE;

    VideoFormat format;
    format.width = HighHalf(frameSize);
    format.height = LowHalf(frameSize);
    format.frameRateNumerator = HighHalf(frameRate);
    format.frameRateDenominator = LowHalf(frameRate);

    const bool accepted = majorType == MFMediaType_Video && subtypeIsExpected(subtype, &format) &&
                          interlaceMode == MFVideoInterlace_Progressive &&
                          HighHalf(pixelAspectRatio) == LowHalf(pixelAspectRatio) &&
                          HighHalf(pixelAspectRatio) != 0;
    if (!accepted) return MF_E_INVALIDMEDIATYPE;
    if (!IsEncodableSize(format.width, format.height)) {
        SayWhySizeIsRefused(format.width, format.height);
        return MF_E_INVALIDMEDIATYPE;
    }
    if (!IsReasonableRate(format.frameRateNumerator, format.frameRateDenominator)) {
        SayWhyRateIsRefused(format.frameRateNumerator, format.frameRateDenominator);
        return MF_E_INVALIDMEDIATYPE;
    }
    *pFormat = format;
    return S_OK;
}

}  // namespace

bool VideoFormat::SameFramesAs(const VideoFormat& other) const {
    // Rates compare as fractions: 60/2 is 30/1.
    return width == other.width && height == other.height &&
           static_cast<UINT64>(frameRateNumerator) * other.frameRateDenominator ==
               static_cast<UINT64>(other.frameRateNumerator) * frameRateDenominator;
}

std::size_t VideoFormat::FrameBytes() const {
    return static_cast<std::size_t>(FrameBytesOf(layout, stride, height));
}

HRESULT ReadEncodedFormat(IMFMediaType* pType, VideoFormat* pFormat) {
    VideoFormat format;
    const auto isEncoded = [](const GUID& subtype, VideoFormat* pRead) {
        return FindSubtype(subtype, kEncodedSubtypes, &EncodedSubtype::codec, &pRead->codec);
    };
    HRESULT hr = ReadVideo(pType, isEncoded, &format);
    if (SUCCEEDED(hr) && FAILED(pType->GetUINT32(MF_MT_AVG_BITRATE, &format.averageBitRate))) {
        hr = MF_E_INVALIDMEDIATYPE;
    }
    if (SUCCEEDED(hr) && format.averageBitRate == 0) hr = MF_E_INVALIDMEDIATYPE;
    if (SUCCEEDED(hr)) hr = ReadStreamAttributes(pType, &format);
    if (SUCCEEDED(hr)) *pFormat = format;
    return hr;
}

HRESULT ReadInputFormat(IMFMediaType* pType, VideoFormat* pFormat) {
    VideoFormat format;
    const auto isUncompressed = [](const GUID& subtype, VideoFormat* pRead) {
        return FindSubtype(subtype, kInputSubtypes, &InputSubtype::layout, &pRead->layout);
    };
    HRESULT hr = ReadVideo(pType, isUncompressed, &format);
    if (FAILED(hr)) return hr;

    const std::uint64_t rowBytes = RowBytes(format.layout, format.width);
    std::uint64_t stride = rowBytes;
    format.bottomUp = !IsPlanar(format.layout);
    UINT32 strideBits = 0;  // a signed stride in bytes, stored as its bit pattern
    if (SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &strideBits))) {
        const std::int64_t signedStride = static_cast<std::int32_t>(strideBits);
        format.bottomUp = signedStride < 0;
        stride = static_cast<std::uint64_t>(signedStride < 0 ? -signedStride : signedStride);
        // Rows must not overlap, and I420's colour planes have half the luma stride.
        if (stride < rowBytes) hr = MF_E_INVALIDMEDIATYPE;
        if (format.layout == FrameLayout::I420 && stride % 2 != 0) hr = MF_E_INVALIDMEDIATYPE;
    }
    // A frame is one buffer's length at most.
    if (SUCCEEDED(hr) && FrameBytesOf(format.layout, stride, format.height) > UINT32_MAX) {
        hr = MF_E_INVALIDMEDIATYPE;
    }
    if (SUCCEEDED(hr) && !StridesFitTheConverter(stride, format.height, format.bottomUp)) {
        hr = MF_E_INVALIDMEDIATYPE;
    }
    format.stride = static_cast<UINT32>(stride);
    if (SUCCEEDED(hr)) *pFormat = format;
    return hr;
}

HRESULT ReadEncoderSettings(IMFAttributes* pParameters, VideoFormat* pFormat) {
    if (pParameters == nullptr) return S_OK;
    VideoFormat format = *pFormat;
    // An absent key keeps its setting; a key set with another type is a mistake.
    const auto read = [pParameters](REFGUID key, UINT32* pValue) {
        const HRESULT found = pParameters->GetUINT32(key, pValue);
        return found == MF_E_ATTRIBUTENOTFOUND ? S_OK : (FAILED(found) ? E_INVALIDARG : S_FALSE);
    };
    UINT32 mode = kRateControlConstantBitRate;
    UINT32 meanBitRate = 0;
    UINT32 quality = 0;
    UINT32 keyFrameInterval = 0;
    HRESULT hr = read(CODECAPI_AVEncCommonRateControlMode, &mode);
    HRESULT meanBitRateGiven = S_OK;
    HRESULT qualityGiven = S_OK;
    if (SUCCEEDED(hr)) hr = meanBitRateGiven = read(CODECAPI_AVEncCommonMeanBitRate, &meanBitRate);
    if (SUCCEEDED(hr)) hr = qualityGiven = read(CODECAPI_AVEncCommonQuality, &quality);
    if (SUCCEEDED(hr)) hr = read(CODECAPI_AVEncMPVGOPSize, &keyFrameInterval);
    if (FAILED(hr)) return hr;

    if (mode == kRateControlConstantBitRate) {
        format.rateControlMode = kRateControlConstantBitRate;
        if (meanBitRateGiven == S_FALSE) {
            if (meanBitRate == 0) return E_INVALIDARG;
            format.averageBitRate = meanBitRate;
        }
    } else if (mode == kRateControlQuality) {
        // Without a level, the middle one.
        format.rateControlMode = kRateControlQuality;
        format.quality = qualityGiven == S_FALSE ? quality : 50;
        if (format.quality > 100) return E_INVALIDARG;
    } else {
        return E_INVALIDARG;  // the peak-constrained and unconstrained modes are not kept apart
                              // here
    }
    format.keyFrameInterval = keyFrameInterval;
    *pFormat = format;
    return S_OK;
}

}  // namespace compat

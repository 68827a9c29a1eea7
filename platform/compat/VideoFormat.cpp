// Reading and checking the media types of the sink writer's stream.
#include "platform/compat/VideoFormat.h"

#include <cstdint>

namespace compat {

namespace {

// Media Foundation packs two 32-bit values into one UINT64 attribute: width or numerator in the
// high half, height or denominator in the low half. A 1920x1080 frame size is 0x0000078000000438.
UINT32 HighHalf(UINT64 pair) { return static_cast<UINT32>(pair >> 32); }
UINT32 LowHalf(UINT64 pair) { return static_cast<UINT32>(pair); }

// Both dimensions must be even and non-zero, and the frame must pass the side limit as well as the
// macroblock limit: a long, thin frame can meet one and break the other.
bool IsEncodableSize(UINT32 width, UINT32 height) {
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return false;
    if (width > kMaxFrameDimension || height > kMaxFrameDimension) return false;
    // Partly covered 16x16 blocks count as whole ones: 1920x1080 gives 120 x 68 = 8160, although
    // 1080 / 16 is 67.5.
    const UINT64 macroblocks = static_cast<UINT64>((width + 15) / 16) * ((height + 15) / 16);
    return macroblocks <= kMaxFrameMacroblocks;
}

bool IsReasonableRate(UINT32 numerator, UINT32 denominator) {
    if (numerator == 0 || denominator == 0) return false;
    // Multiplying instead of dividing keeps fractional rates exact, and the 64-bit product cannot
    // wrap for a large denominator.
    return numerator <= static_cast<UINT64>(kMaxFramesPerSecond) * denominator;
}

// The description both types share; any missing or refused attribute makes the type invalid.
HRESULT ReadVideo(IMFMediaType* pType, REFGUID expectedSubtype, VideoFormat* pFormat) {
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
    // The chain stops at the first getter that fails, and its own error code is replaced, so
    // callers see one answer for an absent or mistyped attribute.
    if (FAILED(hr)) return MF_E_INVALIDMEDIATYPE;

    VideoFormat format;
    format.width = HighHalf(frameSize);
    format.height = LowHalf(frameSize);
    format.frameRateNumerator = HighHalf(frameRate);
    format.frameRateDenominator = LowHalf(frameRate);

    // Pixels must be square, in any equal non-zero pair: 1/1 and 2/2 pass, 4/3 and 0/0 do not.
    const bool accepted = majorType == MFMediaType_Video && subtype == expectedSubtype &&
                          interlaceMode == MFVideoInterlace_Progressive &&
                          HighHalf(pixelAspectRatio) == LowHalf(pixelAspectRatio) &&
                          HighHalf(pixelAspectRatio) != 0 &&
                          IsEncodableSize(format.width, format.height) &&
                          IsReasonableRate(format.frameRateNumerator, format.frameRateDenominator);
    if (!accepted) return MF_E_INVALIDMEDIATYPE;
    *pFormat = format;
    return S_OK;
}

}  // namespace

// Bit rate and row order are left out of the comparison.
bool VideoFormat::SameFramesAs(const VideoFormat& other) const {
    // Rates compare as fractions: 60/2 is 30/1.
    return width == other.width && height == other.height &&
           static_cast<UINT64>(frameRateNumerator) * other.frameRateDenominator ==
               static_cast<UINT64>(other.frameRateNumerator) * frameRateDenominator;
}

HRESULT ReadEncodedFormat(IMFMediaType* pType, VideoFormat* pFormat) {
    VideoFormat format;
    HRESULT hr = ReadVideo(pType, MFVideoFormat_H264, &format);
    // A null pType has already failed in ReadVideo with E_POINTER, so the short circuit keeps it
    // from being dereferenced here.
    if (SUCCEEDED(hr) && FAILED(pType->GetUINT32(MF_MT_AVG_BITRATE, &format.averageBitRate))) {
        hr = MF_E_INVALIDMEDIATYPE;
    }
    if (SUCCEEDED(hr) && format.averageBitRate == 0) hr = MF_E_INVALIDMEDIATYPE;
    // The caller's format is written only on success; a refused type leaves it as it was.
    if (SUCCEEDED(hr)) *pFormat = format;
    return hr;
}

HRESULT ReadInputFormat(IMFMediaType* pType, VideoFormat* pFormat) {
    VideoFormat format;
    HRESULT hr = ReadVideo(pType, MFVideoFormat_RGB32, &format);
    UINT32 strideBits = 0;  // a signed stride in bytes, stored as its bit pattern
    // The stride is optional: without it, bottomUp keeps the value VideoFormat starts with, as it
    // does for a negative stride.
    if (SUCCEEDED(hr) && SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &strideBits))) {
        // The sign must be restored before widening: at width 1920, 0xFFFFE200 becomes -7680,
        // which matches -rowBytes. Padded rows match neither sign and are refused.
        const std::int64_t stride = static_cast<std::int32_t>(strideBits);
        const std::int64_t rowBytes = 4 * static_cast<std::int64_t>(format.width);
        if (stride == rowBytes) {
            format.bottomUp = false;
        } else if (stride != -rowBytes) {
            hr = MF_E_INVALIDMEDIATYPE;
        }
    }
    if (SUCCEEDED(hr)) *pFormat = format;
    return hr;
}

}  // namespace compat

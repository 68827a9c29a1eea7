// Colour conversion with libyuv: vector code, many times faster than a generic scaler here.
#include "platform/compat/encoding/ColourConversion.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <new>
#include <vector>

namespace compat {

bool ConvertToYuv420(const std::uint8_t* frame, const VideoFormat& format,
                     const YuvPlanes& planes) {
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    const int stride = static_cast<int>(format.stride);
    // A negative height makes libyuv read the rows from the last one up (of every plane): a
    // bottom-up frame comes out the right way up.
    const int signedHeight = format.bottomUp ? -height : height;
    const auto packed = [&](auto convert) {
        return convert(frame, stride, planes.y, planes.yStride, planes.u, planes.uStride, planes.v,
                       planes.vStride, width, signedHeight) == 0;
    };
    // libyuv names packed layouts by the order of a little-endian word's bytes from the highest:
    // its "ARGB" is B, G, R, A in memory, "ABGR" R, G, B, A, "RGB24" B, G, R and "RAW" R, G, B.
    // Its conversions to I420 use BT.601 with limited range.
    switch (format.layout) {
    case FrameLayout::Bgrx:
    case FrameLayout::Bgra: return packed(libyuv::ARGBToI420);
    case FrameLayout::Rgbx:
    case FrameLayout::Rgba: return packed(libyuv::ABGRToI420);
    case FrameLayout::Bgr24: return packed(libyuv::RGB24ToI420);
    case FrameLayout::Rgb24: return packed(libyuv::RAWToI420);
    case FrameLayout::I420: {
        const std::uint8_t* u = frame + static_cast<std::size_t>(stride) * height;
        const std::uint8_t* v = u + static_cast<std::size_t>(stride / 2) * (height / 2);
        return libyuv::I420Copy(frame, stride, u, stride / 2, v, stride / 2, planes.y,
                                planes.yStride, planes.u, planes.uStride, planes.v, planes.vStride,
                                width, signedHeight) == 0;
    }
    case FrameLayout::Nv12: {
        const std::uint8_t* uv = frame + static_cast<std::size_t>(stride) * height;
        return libyuv::NV12ToI420(frame, stride, uv, stride, planes.y, planes.yStride, planes.u,
                                  planes.uStride, planes.v, planes.vStride, width,
                                  signedHeight) == 0;
    }
    case FrameLayout::I444: return false;  // not made into 4:2:0
    }
    return false;
}

bool ConvertToBgrx(const std::uint8_t* frame, const VideoFormat& format, std::uint8_t* pixels,
                   int pixelStride) {
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    const int stride = static_cast<int>(format.stride);
    const int signedHeight = format.bottomUp ? -height : height;
    const auto packed = [&](auto convert) {
        return convert(frame, stride, pixels, pixelStride, width, signedHeight) == 0;
    };
    // libyuv's names as in ConvertToYuv420: its "ARGB" is B, G, R, A in memory. Each copies
    // the colour bytes as they are.
    switch (format.layout) {
    case FrameLayout::Bgrx:
    case FrameLayout::Bgra: return packed(libyuv::ARGBCopy);
    case FrameLayout::Rgbx:
    case FrameLayout::Rgba: return packed(libyuv::ABGRToARGB);
    case FrameLayout::Bgr24: return packed(libyuv::RGB24ToARGB);
    case FrameLayout::Rgb24: return packed(libyuv::RAWToARGB);
    default: return false;
    }
}

bool ConvertToYuv444(const std::uint8_t* frame, const VideoFormat& format,
                     const YuvPlanes& planes) {
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    if (format.layout == FrameLayout::Bgrx || format.layout == FrameLayout::Bgra) {
        const int signedHeight = format.bottomUp ? -height : height;
        return libyuv::ARGBToI444(frame, static_cast<int>(format.stride), planes.y, planes.yStride,
                                  planes.u, planes.uStride, planes.v, planes.vStride, width,
                                  signedHeight) == 0;
    }
    // libyuv converts to 4:4:4 from B, G, R, A pixels only: the other RGB layouts go through
    // them, top row first (BT.601, limited range, as ConvertToYuv420).
    std::vector<std::uint8_t> bgrx;
    try {
        bgrx.resize(std::size_t{4} * format.width * format.height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ConvertToBgrx(frame, format, bgrx.data(), 4 * width)) return false;
    return libyuv::ARGBToI444(bgrx.data(), 4 * width, planes.y, planes.yStride, planes.u,
                              planes.uStride, planes.v, planes.vStride, width, height) == 0;
}

}  // namespace compat

// Colour conversion with libyuv: vector code, many times faster than a generic scaler here.
#include "platform/compat/ColourConversion.h"

#include <libyuv/convert.h>

namespace compat {

bool ConvertRgb32ToYuv420(const std::uint8_t* rgb32, int width, int height, bool bottomUp,
                          const YuvPlanes& planes) {
    // libyuv's "ARGB" is this very layout (B, G, R, A in memory), converted with BT.601 limited
    // range. A negative height makes it read the rows from the last one up: a bottom-up frame
    // comes out the right way up.
    const int signedHeight = bottomUp ? -height : height;
    return libyuv::ARGBToI420(rgb32, 4 * width, planes.y, planes.yStride, planes.u,
                              planes.uStride, planes.v, planes.vStride, width, signedHeight) == 0;
}

}  // namespace compat

// A recording decoded into its own pixel format, not converted: the planes exactly as the
// decoder gives them (4:2:0, 4:4:4, planar GBR or packed RGB), and what the stream says of
// itself, for checks that no conversion may blur (lossless recordings, full colour).
#ifndef FRAMEWRITER_TESTS_SUPPORT_NATIVEDECODE_H
#define FRAMEWRITER_TESTS_SUPPORT_NATIVEDECODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct NativePicture {
    std::vector<std::uint8_t> planes[3];  // rows back to back, top row first
    int strides[3] = {0, 0, 0};           // bytes of one row of each plane
};

struct NativeVideo {
    bool opened = false;
    std::string codecName;    // "hevc"
    std::string pixelFormat;  // the decoder's: "yuv444p", "gbrp", "bgr0", ...
    int width = 0;
    int height = 0;
    std::vector<NativePicture> pictures;  // in the order shown

    // The R, G and B of pixel (x, y) (top row 0) of picture `index`, for the RGB formats
    // (gbrp, bgr0).
    void RgbAt(std::size_t index, int x, int y, std::uint8_t rgb[3]) const;
    // The same from a YUV picture (4:2:0 or 4:4:4, the colour of the pixel's block), BT.601
    // limited range, rounded and clamped.
    void RgbOfYuvAt(std::size_t index, int x, int y, std::uint8_t rgb[3]) const;
};

NativeVideo DecodeNative(const std::string& path);

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_NATIVEDECODE_H

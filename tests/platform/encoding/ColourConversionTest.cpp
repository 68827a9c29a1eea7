// Colour conversion on its own: known colours of every RGB layout come out as their BT.601
// limited-range Y'CbCr values (the matrix and range the stream signals), 4:2:0 chroma is the
// average of each 2 x 2 block, bottom-up and top-down frames both come out top row first, the
// padding of odd strides is neither read into the picture nor written past a plane's width,
// YUV frames are only rearranged, and lossless RGB keeps every colour byte.
#include "platform/compat/encoding/ColourConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace compattest {
namespace {

using compat::FrameLayout;
using compat::VideoFormat;
using compat::YuvPlanes;

struct Rgb {
    int red, green, blue;
};

struct Ycc {
    int y, u, v;
};

// BT.601 with limited range, from the matrix itself: Y' in 16..235, Cb and Cr in 16..240.
Ycc Bt601Limited(Rgb colour) {
    const double r = colour.red / 255.0, g = colour.green / 255.0, b = colour.blue / 255.0;
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    return {static_cast<int>(std::lround(16 + 219 * luma)),
            static_cast<int>(std::lround(128 + 224 * (b - luma) / 1.772)),
            static_cast<int>(std::lround(128 + 224 * (r - luma) / 1.402))};
}

// Bytes a pixel of an RGB layout, and the pixel's bytes in memory order.
int PixelBytes(FrameLayout layout) {
    return layout == FrameLayout::Bgr24 || layout == FrameLayout::Rgb24 ? 3 : 4;
}

void PutPixel(FrameLayout layout, Rgb colour, std::uint8_t* at) {
    const auto r = static_cast<std::uint8_t>(colour.red);
    const auto g = static_cast<std::uint8_t>(colour.green);
    const auto b = static_cast<std::uint8_t>(colour.blue);
    switch (layout) {
    case FrameLayout::Bgrx:
        at[0] = b;
        at[1] = g;
        at[2] = r;
        at[3] = 0x5A;
        break;  // X is anything
    case FrameLayout::Bgra:
        at[0] = b;
        at[1] = g;
        at[2] = r;
        at[3] = 0x00;
        break;  // alpha unused
    case FrameLayout::Rgbx:
        at[0] = r;
        at[1] = g;
        at[2] = b;
        at[3] = 0xA5;
        break;
    case FrameLayout::Rgba:
        at[0] = r;
        at[1] = g;
        at[2] = b;
        at[3] = 0x80;
        break;
    case FrameLayout::Bgr24:
        at[0] = b;
        at[1] = g;
        at[2] = r;
        break;
    case FrameLayout::Rgb24:
        at[0] = r;
        at[1] = g;
        at[2] = b;
        break;
    default: break;
    }
}

constexpr std::uint8_t kPadding = 0xEE;    // in every byte of a stride beyond the row's pixels
constexpr std::uint8_t kUntouched = 0x11;  // in the output planes before the conversion

// An RGB frame of `width` x `height` in `layout`, `extraStride` bytes of padding after each row,
// pixel (x, row) of memory coloured `colourAt(x, row)`.
template <typename ColourAt>
std::vector<std::uint8_t> RgbFrame(FrameLayout layout, int width, int height, int extraStride,
                                   ColourAt colourAt) {
    const int stride = width * PixelBytes(layout) + extraStride;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * height, kPadding);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            PutPixel(layout, colourAt(x, row),
                     frame.data() + static_cast<std::size_t>(row) * stride +
                         x * PixelBytes(layout));
        }
    }
    return frame;
}

VideoFormat FormatOf(FrameLayout layout, int width, int height, int stride, bool bottomUp) {
    VideoFormat format;
    format.width = static_cast<UINT32>(width);
    format.height = static_cast<UINT32>(height);
    format.layout = layout;
    format.stride = static_cast<UINT32>(stride);
    format.bottomUp = bottomUp;
    return format;
}

// Planes of a 4:2:0 (or, `full`, 4:4:4) picture, each row `extraStride` bytes longer than the
// plane's width, filled with kUntouched.
struct Picture {
    Picture(int width, int height, bool full, int extraStride = 0)
        : lumaStride(width + extraStride),
          chromaWidth(full ? width : width / 2),
          chromaHeight(full ? height : height / 2),
          chromaStride(chromaWidth + extraStride),
          y(static_cast<std::size_t>(lumaStride) * height, kUntouched),
          u(static_cast<std::size_t>(chromaStride) * chromaHeight, kUntouched),
          v(static_cast<std::size_t>(chromaStride) * chromaHeight, kUntouched) {}

    YuvPlanes Planes() {
        return {y.data(), lumaStride, u.data(), chromaStride, v.data(), chromaStride};
    }
    int Y(int x, int row) const { return y[static_cast<std::size_t>(row) * lumaStride + x]; }
    int U(int x, int row) const { return u[static_cast<std::size_t>(row) * chromaStride + x]; }
    int V(int x, int row) const { return v[static_cast<std::size_t>(row) * chromaStride + x]; }

    int lumaStride, chromaWidth, chromaHeight, chromaStride;
    std::vector<std::uint8_t> y, u, v;
};

// ---- known colours -------------------------------------------------------------------------

const Rgb kKnownColours[] = {
    {0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
    {0, 0, 255}, {128, 128, 128}, {255, 255, 0}, {40, 90, 200},
};

const FrameLayout kRgbLayouts[] = {FrameLayout::Bgrx, FrameLayout::Bgra,  FrameLayout::Rgbx,
                                   FrameLayout::Rgba, FrameLayout::Bgr24, FrameLayout::Rgb24};

const char* NameOf(FrameLayout layout) {
    switch (layout) {
    case FrameLayout::Bgrx: return "Bgrx";
    case FrameLayout::Bgra: return "Bgra";
    case FrameLayout::Rgbx: return "Rgbx";
    case FrameLayout::Rgba: return "Rgba";
    case FrameLayout::Bgr24: return "Bgr24";
    case FrameLayout::Rgb24: return "Rgb24";
    default: return "other";
    }
}

class KnownColours : public ::testing::TestWithParam<FrameLayout> {};

// Every colour, as a plain frame: each sample within one step of the matrix's own value (the
// converter works in fixed point), in 4:2:0 and in 4:4:4.
TEST_P(KnownColours, BecomeTheirBt601LimitedRangeValues) {
    const FrameLayout layout = GetParam();
    constexpr int kWidth = 8, kHeight = 4;
    for (const Rgb colour : kKnownColours) {
        const Ycc expected = Bt601Limited(colour);
        const std::vector<std::uint8_t> frame =
            RgbFrame(layout, kWidth, kHeight, 0, [&](int, int) { return colour; });
        const VideoFormat format =
            FormatOf(layout, kWidth, kHeight, kWidth * PixelBytes(layout), true);
        for (const bool full : {false, true}) {
            Picture picture(kWidth, kHeight, full);
            ASSERT_TRUE(full ? compat::ConvertToYuv444(frame.data(), format, picture.Planes())
                             : compat::ConvertToYuv420(frame.data(), format, picture.Planes()));
            const std::string what =
                std::string(full ? "4:4:4" : "4:2:0") + " of " + std::to_string(colour.red) + ", " +
                std::to_string(colour.green) + ", " + std::to_string(colour.blue);
            EXPECT_NEAR(picture.Y(3, 1), expected.y, 1) << what;
            EXPECT_NEAR(picture.U(1, 1), expected.u, 1) << what;
            EXPECT_NEAR(picture.V(1, 1), expected.v, 1) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KnownColours, ::testing::ValuesIn(kRgbLayouts),
                         [](const ::testing::TestParamInfo<FrameLayout>& info) {
                             return std::string(NameOf(info.param));
                         });

// Within each 2 x 2 block of a 4:2:0 picture the chroma is the block's average; 4:4:4 keeps
// each pixel's.
TEST(ColourConversion, ChromaOf420IsTheAverageOfEachBlockAnd444KeepsEachPixels) {
    constexpr int kWidth = 4, kHeight = 2;
    const Rgb red = {255, 0, 0}, blue = {0, 0, 255};
    // Columns red, blue, red, blue: every block is half red, half blue.
    const std::vector<std::uint8_t> frame = RgbFrame(
        FrameLayout::Bgrx, kWidth, kHeight, 0, [&](int x, int) { return x % 2 == 0 ? red : blue; });
    const VideoFormat format = FormatOf(FrameLayout::Bgrx, kWidth, kHeight, 4 * kWidth, false);
    Picture half(kWidth, kHeight, false);
    ASSERT_TRUE(compat::ConvertToYuv420(frame.data(), format, half.Planes()));
    const Ycc ofRed = Bt601Limited(red), ofBlue = Bt601Limited(blue);
    EXPECT_NEAR(half.U(0, 0), (ofRed.u + ofBlue.u) / 2.0, 1.5);
    EXPECT_NEAR(half.V(1, 0), (ofRed.v + ofBlue.v) / 2.0, 1.5);
    EXPECT_NEAR(half.Y(0, 0), ofRed.y, 1) << "luma stays each pixel's";
    EXPECT_NEAR(half.Y(1, 1), ofBlue.y, 1);
    Picture full(kWidth, kHeight, true);
    ASSERT_TRUE(compat::ConvertToYuv444(frame.data(), format, full.Planes()));
    EXPECT_NEAR(full.U(0, 0), ofRed.u, 1);
    EXPECT_NEAR(full.U(1, 0), ofBlue.u, 1);
    EXPECT_NEAR(full.V(2, 1), ofRed.v, 1);
    EXPECT_NEAR(full.V(3, 1), ofBlue.v, 1);
}

// ---- row order and strides -------------------------------------------------------------------

struct OrderCase {
    const char* label;
    FrameLayout layout;
    bool bottomUp;
    int extraInputStride;   // bytes of padding after each input row (RGB layouts)
    int extraOutputStride;  // bytes after each row of every output plane
    bool full;              // 4:4:4 rather than 4:2:0
};

// clang-format off
const OrderCase kOrderCases[] = {
    {"BottomUpBgrx", FrameLayout::Bgrx, true, 0, 0, false},
    {"TopDownBgrx", FrameLayout::Bgrx, false, 0, 0, false},
    {"BottomUpRgb24WithAnOddStride", FrameLayout::Rgb24, true, 5, 0, false},
    {"TopDownBgr24WithAnOddStride", FrameLayout::Bgr24, false, 3, 0, false},
    {"BottomUpRgbaIntoWidePlanes", FrameLayout::Rgba, true, 4, 7, false},
    {"BottomUpBgrxInto444", FrameLayout::Bgrx, true, 0, 0, true},
    {"TopDownRgbxInto444WithStrides", FrameLayout::Rgbx, false, 8, 3, true},
    {"BottomUpBgr24Into444", FrameLayout::Bgr24, true, 1, 0, true},
};
// clang-format on

class RowOrder : public ::testing::TestWithParam<OrderCase> {};

// A picture whose top rows are red, its bottom rows blue, with a green column on the left,
// stored in the case's row order: the output's top row is red and its left column green, and
// no byte of an output plane's padding is written.
TEST_P(RowOrder, PutsThePicturesTopRowFirstAndStaysWithinEachRow) {
    const OrderCase& c = GetParam();
    constexpr int kWidth = 6, kHeight = 4;
    const Rgb red = {255, 0, 0}, blue = {0, 0, 255}, green = {0, 255, 0};
    const auto pictureColour = [&](int x, int pictureRow) {
        if (x < 2) return green;
        return pictureRow < kHeight / 2 ? red : blue;
    };
    const std::vector<std::uint8_t> frame =
        RgbFrame(c.layout, kWidth, kHeight, c.extraInputStride, [&](int x, int row) {
            return pictureColour(x, c.bottomUp ? kHeight - 1 - row : row);
        });
    const VideoFormat format = FormatOf(
        c.layout, kWidth, kHeight, kWidth * PixelBytes(c.layout) + c.extraInputStride, c.bottomUp);
    Picture picture(kWidth, kHeight, c.full, c.extraOutputStride);
    ASSERT_TRUE(c.full ? compat::ConvertToYuv444(frame.data(), format, picture.Planes())
                       : compat::ConvertToYuv420(frame.data(), format, picture.Planes()));

    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_NEAR(picture.Y(x, row), Bt601Limited(pictureColour(x, row)).y, 1)
                << "luma at " << x << ", " << row;
        }
    }
    // The chroma of a block that is all red (4:2:0: the block right of the green column).
    const int chromaX = c.full ? 4 : 2;
    EXPECT_NEAR(picture.V(chromaX, 0), Bt601Limited(red).v, 1) << "the top is red";
    EXPECT_NEAR(picture.U(chromaX, picture.chromaHeight - 1), Bt601Limited(blue).u, 1)
        << "the bottom is blue";
    // Nothing beyond each row's samples.
    for (int row = 0; row < kHeight; ++row) {
        for (int x = kWidth; x < picture.lumaStride; ++x)
            EXPECT_EQ(picture.Y(x, row), kUntouched) << "luma padding";
    }
    for (int row = 0; row < picture.chromaHeight; ++row) {
        for (int x = picture.chromaWidth; x < picture.chromaStride; ++x) {
            EXPECT_EQ(picture.U(x, row), kUntouched) << "U padding";
            EXPECT_EQ(picture.V(x, row), kUntouched) << "V padding";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RowOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- YUV input -------------------------------------------------------------------------------

// I420 and NV12 frames are in the output's space already: their samples are copied as they
// are (NV12's interleaved chroma split), a bottom-up frame's rows of every plane reversed.
TEST(ColourConversion, YuvFramesAreOnlyRearrangedTheRightWayUp) {
    constexpr int kWidth = 4, kHeight = 4, kStride = 6;  // two bytes of padding in each luma row
    for (const FrameLayout layout : {FrameLayout::I420, FrameLayout::Nv12}) {
        for (const bool bottomUp : {false, true}) {
            // Sample values that tell plane, column and picture row apart.
            const auto memoryRow = [&](int pictureRow, int rows) {
                return bottomUp ? rows - 1 - pictureRow : pictureRow;
            };
            const auto luma = [](int x, int row) { return 10 * row + x + 1; };
            const auto u = [](int x, int row) { return 100 + 10 * row + x; };
            const auto v = [](int x, int row) { return 200 + 10 * row + x; };
            std::vector<std::uint8_t> frame(kStride * kHeight * 3 / 2, kPadding);
            for (int row = 0; row < kHeight; ++row) {
                for (int x = 0; x < kWidth; ++x)
                    frame[memoryRow(row, kHeight) * kStride + x] =
                        static_cast<std::uint8_t>(luma(x, row));
            }
            std::uint8_t* chroma = frame.data() + kStride * kHeight;
            for (int row = 0; row < kHeight / 2; ++row) {
                for (int x = 0; x < kWidth / 2; ++x) {
                    const int at = memoryRow(row, kHeight / 2);
                    if (layout == FrameLayout::I420) {
                        chroma[at * (kStride / 2) + x] = static_cast<std::uint8_t>(u(x, row));
                        chroma[(kStride / 2) * (kHeight / 2) + at * (kStride / 2) + x] =
                            static_cast<std::uint8_t>(v(x, row));
                    } else {
                        chroma[at * kStride + 2 * x] = static_cast<std::uint8_t>(u(x, row));
                        chroma[at * kStride + 2 * x + 1] = static_cast<std::uint8_t>(v(x, row));
                    }
                }
            }
            Picture picture(kWidth, kHeight, false);
            ASSERT_TRUE(compat::ConvertToYuv420(
                frame.data(), FormatOf(layout, kWidth, kHeight, kStride, bottomUp),
                picture.Planes()));
            const std::string what = std::string(layout == FrameLayout::I420 ? "I420" : "NV12") +
                                     (bottomUp ? " bottom-up" : " top-down");
            for (int row = 0; row < kHeight; ++row) {
                for (int x = 0; x < kWidth; ++x) EXPECT_EQ(picture.Y(x, row), luma(x, row)) << what;
            }
            for (int row = 0; row < kHeight / 2; ++row) {
                for (int x = 0; x < kWidth / 2; ++x) {
                    EXPECT_EQ(picture.U(x, row), u(x, row)) << what;
                    EXPECT_EQ(picture.V(x, row), v(x, row)) << what;
                }
            }
        }
    }
}

// ---- lossless RGB ----------------------------------------------------------------------------

class LosslessRgb : public ::testing::TestWithParam<FrameLayout> {};

// Every layout's colour bytes reach B, G, R, X pixels as they are, top row first, within each
// output row.
TEST_P(LosslessRgb, KeepsEveryColourByteTheRightWayUp) {
    const FrameLayout layout = GetParam();
    constexpr int kWidth = 3, kHeight = 2, kOutputStride = 4 * kWidth + 4;
    const auto colourAt = [](int x, int pictureRow) {
        return Rgb{1 + x + 10 * pictureRow, 100 + x, 200 + pictureRow};
    };
    for (const bool bottomUp : {false, true}) {
        const std::vector<std::uint8_t> frame =
            RgbFrame(layout, kWidth, kHeight, 2, [&](int x, int row) {
                return colourAt(x, bottomUp ? kHeight - 1 - row : row);
            });
        std::vector<std::uint8_t> pixels(kOutputStride * kHeight, kUntouched);
        ASSERT_TRUE(compat::ConvertToBgrx(
            frame.data(),
            FormatOf(layout, kWidth, kHeight, kWidth * PixelBytes(layout) + 2, bottomUp),
            pixels.data(), kOutputStride));
        for (int row = 0; row < kHeight; ++row) {
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* pixel = pixels.data() + row * kOutputStride + 4 * x;
                const Rgb expected = colourAt(x, row);
                EXPECT_EQ(pixel[0], expected.blue)
                    << x << ", " << row << (bottomUp ? " bottom-up" : " top-down");
                EXPECT_EQ(pixel[1], expected.green) << x << ", " << row;
                EXPECT_EQ(pixel[2], expected.red) << x << ", " << row;
            }
            for (int at = 4 * kWidth; at < kOutputStride; ++at)
                EXPECT_EQ(pixels[row * kOutputStride + at], kUntouched);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LosslessRgb, ::testing::ValuesIn(kRgbLayouts),
                         [](const ::testing::TestParamInfo<FrameLayout>& info) {
                             return std::string(NameOf(info.param));
                         });

// ---- refusals ------------------------------------------------------------------------------

// Each conversion takes only the layouts it is for, and says so rather than writing anything.
TEST(ColourConversion, RefusesLayoutsItIsNotFor) {
    constexpr int kWidth = 4, kHeight = 2;
    std::vector<std::uint8_t> frame(kWidth * kHeight * 4, 0x40);
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4, kUntouched);
    Picture half(kWidth, kHeight, false), full(kWidth, kHeight, true);
    EXPECT_FALSE(compat::ConvertToYuv420(
        frame.data(), FormatOf(FrameLayout::I444, kWidth, kHeight, kWidth, false), half.Planes()));
    for (const FrameLayout yuv : {FrameLayout::I420, FrameLayout::Nv12, FrameLayout::I444}) {
        const VideoFormat format = FormatOf(yuv, kWidth, kHeight, kWidth, false);
        EXPECT_FALSE(compat::ConvertToBgrx(frame.data(), format, pixels.data(), 4 * kWidth));
        EXPECT_FALSE(compat::ConvertToYuv444(frame.data(), format, full.Planes()));
    }
    for (const std::uint8_t byte : pixels) EXPECT_EQ(byte, kUntouched);
    for (const std::uint8_t byte : full.y) EXPECT_EQ(byte, kUntouched);
}

}  // namespace
}  // namespace compattest

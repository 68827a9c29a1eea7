// The test pattern: right way up in the library's bottom-up layout, and moving.
#include "tools/TestPattern.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int32_t kWidth = 70;
constexpr std::int32_t kHeight = 48;
constexpr std::int32_t kFps = 10;

// A frame drawn for a test, read back by picture coordinates (row 0 is the top of the picture).
class DrawnPattern {
public:
    DrawnPattern(std::int64_t frameIndex, std::int32_t width = kWidth,
                 std::int32_t height = kHeight)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * height, 0xDEADBEEFu) {
        DrawTestPattern(frameIndex, kFps, width, height, pixels_.data());
    }
    // Memory holds the picture bottom-up.
    std::uint32_t At(std::int32_t pictureRow, std::int32_t column) const {
        return pixels_[static_cast<std::size_t>(height_ - 1 - pictureRow) * width_ + column];
    }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::uint32_t> pixels_;
};

TEST(TestPattern, BarsOnTopRampBelowInBottomUpMemory) {
    const DrawnPattern frame(0);
    // Top row of the picture (the last row in memory): the seven bars, left to right.
    for (int bar = 0; bar < 7; ++bar) {
        const std::int32_t column = (2 * bar + 1) * kWidth / 14;  // middle of the bar
        EXPECT_EQ(frame.At(0, column), kTestPatternBars[bar]) << "bar " << bar;
    }
    // Bottom row of the picture (the first row in memory): black on the left, white on the right.
    EXPECT_EQ(frame.pixels()[0], 0xFF000000u);
    EXPECT_EQ(frame.pixels()[kWidth - 1], 0xFFFFFFFFu);
    EXPECT_EQ(frame.At(kHeight - 1, 0), 0xFF000000u);
    for (std::int32_t column = 1; column < kWidth; ++column) {
        EXPECT_GE(frame.At(kHeight - 1, column) & 0xFF, frame.At(kHeight - 1, column - 1) & 0xFF)
            << column;
    }
}

TEST(TestPattern, EveryPixelIsDrawnAndOpaque) {
    for (std::int64_t index : {0, 7, 19, 1000}) {
        const DrawnPattern frame(index);
        for (std::uint32_t pixel : frame.pixels())
            ASSERT_EQ(pixel >> 24, 0xFFu) << "frame " << index;
    }
}

TEST(TestPattern, SquareCrossesTheBarsOnceEveryTwoSeconds) {
    const std::int32_t side = kHeight / 6;
    const std::int32_t middleRow = (kHeight - kHeight / 3) / 2;
    std::int32_t previousLeft = -1;
    for (std::int64_t index = 0; index < 2 * kFps; ++index) {
        const std::int32_t left = TestPatternSquareLeft(index, kFps, kWidth, kHeight);
        EXPECT_GT(left, previousLeft) << "frame " << index << " does not move right";
        previousLeft = left;
        const DrawnPattern frame(index);
        EXPECT_EQ(frame.At(middleRow, left), kTestPatternSquare) << "frame " << index;
        EXPECT_EQ(frame.At(middleRow, left + side - 1), kTestPatternSquare) << "frame " << index;
        if (left > 0) {
            EXPECT_NE(frame.At(middleRow, left - 1), kTestPatternSquare) << "frame " << index;
        }
        if (left + side < kWidth) {
            EXPECT_NE(frame.At(middleRow, left + side), kTestPatternSquare) << "frame " << index;
        }
    }
    EXPECT_EQ(TestPatternSquareLeft(0, kFps, kWidth, kHeight), 0);
    EXPECT_EQ(TestPatternSquareLeft(2 * kFps - 1, kFps, kWidth, kHeight), kWidth - side)
        << "reaches the right edge";
    EXPECT_EQ(TestPatternSquareLeft(2 * kFps, kFps, kWidth, kHeight), 0) << "and starts again";
}

TEST(TestPattern, TinyAndOddSizesStayInsideTheFrame) {
    // The sanitizer run turns any write outside the frame into a failure.
    const struct {
        std::int32_t width;
        std::int32_t height;
    } sizes[] = {{1, 1}, {2, 2}, {7, 3}, {3, 7}, {5, 1}};
    for (const auto& size : sizes) {
        for (std::int64_t index : {0, 1, 13, 19}) {
            const DrawnPattern frame(index, size.width, size.height);
            for (std::uint32_t pixel : frame.pixels()) ASSERT_NE(pixel, 0xDEADBEEFu);
        }
    }
}

}  // namespace

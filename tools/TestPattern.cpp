// Drawing the test pattern.
#include "tools/TestPattern.h"

#include <algorithm>

namespace {

std::int32_t SquareSide(std::int32_t height) { return std::max(1, height / 6); }

std::uint32_t Grey(std::uint32_t level) { return 0xFF000000u | level << 16 | level << 8 | level; }

}  // namespace

std::int32_t TestPatternSquareLeft(std::int64_t frameIndex, std::int32_t fps, std::int32_t width,
                                   std::int32_t height) {
    const std::int32_t travel = std::max(0, width - SquareSide(height));
    const std::int64_t framesPerCrossing = 2 * static_cast<std::int64_t>(fps);
    if (framesPerCrossing < 2) return 0;
    const std::int64_t step = frameIndex % framesPerCrossing;
    return static_cast<std::int32_t>(step * travel / (framesPerCrossing - 1));
}

void DrawTestPattern(std::int64_t frameIndex, std::int32_t fps, std::int32_t width,
                     std::int32_t height, std::uint32_t* frame) {
    const std::int32_t barsHeight = height - height / 3;
    const std::int32_t side = SquareSide(height);
    const std::int32_t squareLeft = TestPatternSquareLeft(frameIndex, fps, width, height);
    const std::int32_t squareTop = std::max(0, (barsHeight - side) / 2);

    for (std::int32_t pictureRow = 0; pictureRow < height; ++pictureRow) {
        // Bottom-up: the picture's top row is the last row in memory.
        std::uint32_t* row = frame + static_cast<std::int64_t>(height - 1 - pictureRow) * width;
        if (pictureRow < barsHeight) {
            for (std::int32_t column = 0; column < width; ++column) {
                row[column] = kTestPatternBars[static_cast<std::int64_t>(column) * 7 / width];
            }
            if (pictureRow >= squareTop && pictureRow < squareTop + side) {
                const std::int32_t squareRight = std::min(width, squareLeft + side);
                std::fill(row + squareLeft, row + squareRight, kTestPatternSquare);
            }
        } else {
            for (std::int32_t column = 0; column < width; ++column) {
                const auto level = static_cast<std::uint32_t>(
                    width > 1 ? static_cast<std::int64_t>(column) * 255 / (width - 1) : 0);
                row[column] = Grey(level);
            }
        }
    }
}

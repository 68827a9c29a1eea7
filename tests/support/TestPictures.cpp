/*
 * Builds pixel frames for recordings and finds the marker again in decoded ones. MarkedPicture
 * turns the frame number into the position of a white bar and FindBarSlot recovers that position
 * from the luma, so both must share StripWidth, BarSlots and kBarWidth. NoisyMotionPicture depends
 * on its arguments alone, so the same call gives the same noise, and FlippedRows reverses a
 * frame's row order.
 */
#include "tests/support/TestPictures.h"

#include <algorithm>

namespace testsupport {

namespace {

// Each channel must lie in 0..255: it is shifted without a mask, so a larger one would spill into
// its neighbour.
std::uint32_t Word(Colour colour, std::uint32_t junk) {
    return (junk << 24) | (static_cast<std::uint32_t>(colour.red) << 16) |
           (static_cast<std::uint32_t>(colour.green) << 8) |
           static_cast<std::uint32_t>(colour.blue);
}

int StripWidth(int width) { return width / 8; }

}  // namespace

// Width 64 gives (64 - 8) / 8 = 7 slots. MarkedPicture takes a remainder by this count, so its
// pictures must be at least 9 pixels wide.
int BarSlots(int width) { return (width - StripWidth(width)) / kBarWidth; }

std::vector<std::uint32_t> MarkedPicture(int width, int height, int frameNumber) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * height);
    // At width 64, frame 9 takes slot 9 % 7 = 2, whose left edge is 8 + 8 * 2 = 24.
    const int barLeft = StripWidth(width) + kBarWidth * (frameNumber % BarSlots(width));
    for (int pictureRow = 0; pictureRow < height; ++pictureRow) {
        // Bottom-up: picture row 0 (the top) is the last row in memory.
        std::uint32_t* row =
            frame.data() + static_cast<std::size_t>(height - 1 - pictureRow) * width;
        for (int x = 0; x < width; ++x) {
            Colour colour = pictureRow < height / 2 ? kTopColour : kBottomColour;
            if (pictureRow >= height * 3 / 4 && x >= barLeft && x < barLeft + kBarWidth) {
                colour = Colour{255, 255, 255};
            }
            if (x < StripWidth(width)) colour = kStripColour;
            row[x] = Word(colour, static_cast<std::uint32_t>(x * 7 + pictureRow) & 0xFF);
        }
    }
    return frame;
}

int FindBarSlot(const VideoReadBack& video, std::size_t index) {
    // Two pixels are left out on every side of the slot, so blur at the bar's edges hardly counts.
    const int top = video.height * 3 / 4 + 2;
    int brightest = -1;
    double brightestLuma = 0;
    for (int slot = 0; slot < BarSlots(video.width); ++slot) {
        const int left = StripWidth(video.width) + kBarWidth * slot;
        const double luma =
            video.LumaOf(index, left + 2, top, left + kBarWidth - 2, video.height - 2);
        // The leftmost of equal slots wins, and -1 stays when no slot is brighter than black.
        if (luma > brightestLuma) {
            brightestLuma = luma;
            brightest = slot;
        }
    }
    return brightest;
}

std::vector<std::uint32_t> NoisyMotionPicture(int width, int height, int frameNumber) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * height);
    // The xorshift steps below never leave a state of zero; adding 1 keeps frame 0 from starting
    // there.
    std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(frameNumber + 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Squares of 32 pixels sliding right and down by 3 pixels a frame.
            const bool light =
                (((x + 3 * frameNumber) / 32) + ((y + 3 * frameNumber) / 32)) % 2 == 0;
            // With noise of -32..31 the channels stay within 38..201 and need no clamping.
            const int base = light ? 170 : 70;
            const int red = base + static_cast<int>(state & 63) - 32;
            const int green = base + static_cast<int>((state >> 8) & 63) - 32;
            const int blue = base + static_cast<int>((state >> 16) & 63) - 32;
            frame[static_cast<std::size_t>(y) * width + x] =
                (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) |
                static_cast<std::uint32_t>(blue);
        }
    }
    return frame;
}

std::vector<std::uint32_t> FlippedRows(const std::vector<std::uint32_t>& picture, int width,
                                       int height) {
    std::vector<std::uint32_t> flipped(picture.size());
    for (int row = 0; row < height; ++row) {
        std::copy(picture.begin() + static_cast<std::ptrdiff_t>(row) * width,
                  picture.begin() + static_cast<std::ptrdiff_t>(row + 1) * width,
                  flipped.begin() + static_cast<std::ptrdiff_t>(height - 1 - row) * width);
    }
    return flipped;
}

}  // namespace testsupport

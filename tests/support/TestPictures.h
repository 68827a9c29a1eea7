// Frames the recordings are made of, in the host's layout: RGB32 words (blue in the lowest
// byte, the top byte carrying no colour), rows back to back, the first row in memory being the
// BOTTOM of the picture.
#ifndef FRAMEWRITER_TESTS_SUPPORT_TESTPICTURES_H
#define FRAMEWRITER_TESTS_SUPPORT_TESTPICTURES_H

#include "tests/support/VideoReadBack.h"

#include <cstdint>
#include <vector>

namespace testsupport {

struct Colour {
    int red, green, blue;
};

// The marked picture: the top half of the picture in kTopColour, the bottom half in
// kBottomColour, a strip down the left edge (width / 8 pixels) in kStripColour, and in the
// lowest quarter a white bar kBarWidth pixels wide whose slot, counted from the strip, is the
// frame number modulo BarSlots(width). Every top byte is set to junk.
constexpr Colour kTopColour = {200, 40, 40};
constexpr Colour kBottomColour = {40, 40, 200};
constexpr Colour kStripColour = {40, 200, 40};
constexpr int kBarWidth = 8;

std::vector<std::uint32_t> MarkedPicture(int width, int height, int frameNumber);
int BarSlots(int width);
// The slot of the brightest bar in the lowest quarter of a decoded picture.
int FindBarSlot(const VideoReadBack& video, std::size_t index);

// Hard content for the encoder: a moving pattern under fresh noise every frame.
std::vector<std::uint32_t> NoisyMotionPicture(int width, int height, int frameNumber);

// The same picture as top-down rows (the first row in memory at the top).
std::vector<std::uint32_t> FlippedRows(const std::vector<std::uint32_t>& picture, int width,
                                       int height);

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_TESTPICTURES_H

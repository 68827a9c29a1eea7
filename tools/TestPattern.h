// A moving test pattern, drawn straight into the library's frame layout.
#ifndef FRAMEWRITER_TOOLS_TESTPATTERN_H
#define FRAMEWRITER_TOOLS_TESTPATTERN_H

#include <cstdint>

// Picture, top to bottom: the upper two thirds hold seven colour bars (white, yellow, cyan,
// green, magenta, red, blue, left to right); the lower third a grey ramp from black on the left
// to white on the right. A black square of a sixth of the height crosses the bars from left to
// right once every two seconds, so motion and the frame order can be seen.
//
// Pixels are RGB32 words (blue in the lowest byte, top byte 0xFF), written bottom-up as the
// library takes them: frame[0 .. width) is the bottom row of the picture. `frame` holds
// width x height words and is the caller's. `frameIndex` counts from 0; `fps` is above zero.
void DrawTestPattern(std::int64_t frameIndex, std::int32_t fps, std::int32_t width,
                     std::int32_t height, std::uint32_t* frame);

// Colours of the bars, left to right, as RGB32 words.
constexpr std::uint32_t kTestPatternBars[7] = {
    0xFFFFFFFFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFF00FF00u, 0xFFFF00FFu, 0xFFFF0000u, 0xFF0000FFu,
};
constexpr std::uint32_t kTestPatternSquare = 0xFF000000u;

// Left edge of the moving square in pixels for a frame, from 0 to width - side.
std::int32_t TestPatternSquareLeft(std::int64_t frameIndex, std::int32_t fps, std::int32_t width,
                                   std::int32_t height);

#endif  // FRAMEWRITER_TOOLS_TESTPATTERN_H

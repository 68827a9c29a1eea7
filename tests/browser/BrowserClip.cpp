// Records the recorder's test pattern (three seconds at 640 x 360, 30 frames per second) through
// framewriter_open with a codec, for the browser to play:
//   browser_clip OUTPUT CODEC      CODEC: h264, hevc, av1 or vp9; every other setting its default
#include "include/framewriter.h"
#include "tools/TestPattern.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const char* names[] = {"h264", "hevc", "av1", "vp9"};
    int codec = -1;
    for (int i = 0; argc == 3 && i < 4; ++i) {
        if (std::strcmp(argv[2], names[i]) == 0) codec = i;
    }
    if (codec < 0) {
        std::fprintf(stderr, "usage: browser_clip OUTPUT h264|hevc|av1|vp9\n");
        return 2;
    }
    constexpr int kWidth = 640, kHeight = 360, kFps = 30, kFrames = 90;
    framewriter_settings settings;
    settings.size = sizeof settings;
    framewriter_settings_default(&settings);
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frame_rate_numerator = kFps;
    settings.codec = codec;
    framewriter_recording* recording = nullptr;
    int result = framewriter_open(argv[1], &settings, &recording);
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
    for (int n = 0; result == 0 && n < kFrames; ++n) {
        DrawTestPattern(n, kFps, kWidth, kHeight, frame.data());
        result = framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME);
    }
    const int closed = framewriter_close(recording);
    if (result == 0) result = closed;
    if (result != 0) std::fprintf(stderr, "browser_clip: 0x%08X\n", static_cast<unsigned>(result));
    return result == 0 ? 0 : 1;
}

// A host that records in real time and never finishes: it hands over frame n at n / fps seconds
// after the first, tells each frame on standard output ("added N"), and after the last one waits
// to be killed, without calling CloseStream. Killing it shows what a crashed host leaves behind.
//   paced_recorder OUTPUT FRAMES FPS [CODEC [WIDTH HEIGHT]]
// With a CODEC (FRAMEWRITER_CODEC_'s number) it records through framewriter_open with that codec
// and the settings' defaults otherwise, else through InitMFSink. Frames are 64 x 48 pixels of
// noise, or WIDTH x HEIGHT of a moving gradient (which the encoders keep up with at any size).
#include "include/framewriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: paced_recorder OUTPUT FRAMES FPS [CODEC [WIDTH HEIGHT]]\n");
        return 2;
    }
    const std::string output = argv[1];
    const int frames = std::atoi(argv[2]);
    const int fps = std::atoi(argv[3]);
    const bool gradient = argc == 7;
    const int width = gradient ? std::atoi(argv[5]) : 64;  // pixels
    const int height = gradient ? std::atoi(argv[6]) : 48;
    const std::u16string name(output.begin(), output.end());  // ASCII paths only

    framewriter_recording* recording = nullptr;
    std::int32_t started = 0;
    if (argc >= 5) {
        framewriter_settings settings;
        settings.size = sizeof settings;
        framewriter_settings_default(&settings);
        settings.width = width;
        settings.height = height;
        settings.frame_rate_numerator = static_cast<std::uint32_t>(fps);
        settings.codec = std::atoi(argv[4]);
        started = framewriter_open(output.c_str(), &settings, &recording);
    } else {
        started = InitMFSink(width, height, fps, name.c_str());
    }
    if (started != 0) {
        std::fprintf(stderr, "the start failed: 0x%08X\n", static_cast<unsigned>(started));
        return 1;
    }
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * height);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n / fps));
        for (int i = 0; i < width * height; ++i) {
            const std::uint32_t x = static_cast<std::uint32_t>(i % width + 4 * n);
            const std::uint32_t y = static_cast<std::uint32_t>(i / width);
            frame[static_cast<std::size_t>(i)] =
                gradient ? (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x + y) / 4 & 0xFF)
                         : static_cast<std::uint32_t>(i * 2654435761u + n * 40503u);
        }
        const std::int32_t added =
            recording != nullptr ? framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME)
                                 : AddFrame(frame.data());
        if (added != 0) {
            std::fprintf(stderr, "AddFrame %d failed: 0x%08X\n", n, static_cast<unsigned>(added));
            return 1;
        }
        std::printf("added %d\n", n + 1);
        std::fflush(stdout);
    }
    for (;;) pause();  // the recording stays open until the process is killed
}

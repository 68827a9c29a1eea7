// A host that records a few frames and closes, telling each step on standard output, so that a
// test can watch (or trace, or kill) the close:
//   "closing PID"        just before CloseStream (PID: this process, the one to kill)
//   "closed 0xXXXXXXXX"  CloseStream's result
// With --paced the frames are handed over in real time (frame n at n / fps seconds). With a
// CODEC (FRAMEWRITER_CODEC_'s number) it records through framewriter_open with that codec and
// the settings' defaults otherwise, else through InitMFSink.
//   closing_recorder OUTPUT FRAMES FPS [--paced [CODEC]]
#include "include/framewriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6 || (argc >= 5 && std::strcmp(argv[4], "--paced") != 0)) {
        std::fprintf(stderr, "usage: closing_recorder OUTPUT FRAMES FPS [--paced [CODEC]]\n");
        return 2;
    }
    const std::string output = argv[1];
    const int frames = std::atoi(argv[2]);
    const int fps = std::atoi(argv[3]);
    const bool paced = argc >= 5;
    constexpr int kWidth = 64;  // pixels
    constexpr int kHeight = 48;
    const std::u16string name(output.begin(), output.end());  // ASCII paths only

    framewriter_recording* recording = nullptr;
    std::int32_t started = 0;
    if (argc == 6) {
        framewriter_settings settings;
        settings.size = sizeof settings;
        framewriter_settings_default(&settings);
        settings.width = kWidth;
        settings.height = kHeight;
        settings.frame_rate_numerator = static_cast<std::uint32_t>(fps);
        settings.codec = std::atoi(argv[5]);
        started = framewriter_open(output.c_str(), &settings, &recording);
    } else {
        started = InitMFSink(kWidth, kHeight, fps, name.c_str());
    }
    if (started != 0) {
        std::printf("%s 0x%08X\n", argc == 6 ? "framewriter_open" : "InitMFSink",
                    static_cast<unsigned>(started));
        return 1;
    }
    std::vector<std::uint32_t> frame(kWidth * kHeight);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n) {
        if (paced)
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n / fps));
        for (int i = 0; i < kWidth * kHeight; ++i) {
            frame[static_cast<std::size_t>(i)] =
                static_cast<std::uint32_t>(i * 2654435761u + n * 40503u);
        }
        const std::int32_t added =
            recording != nullptr ? framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME)
                                 : AddFrame(frame.data());
        if (added != 0) {
            std::printf("AddFrame 0x%08X\n", static_cast<unsigned>(added));
            if (recording != nullptr) {
                framewriter_close(recording);
            } else {
                CloseStream();
            }
            return 1;
        }
    }
    std::printf("closing %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    const std::int32_t closed = recording != nullptr ? framewriter_close(recording) : CloseStream();
    std::printf("closed 0x%08X\n", static_cast<unsigned>(closed));
    std::fflush(stdout);
    return closed == 0 ? 0 : 1;
}

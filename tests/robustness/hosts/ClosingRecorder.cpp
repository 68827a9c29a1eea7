// A host that records a few frames and closes, telling each step on standard output, so that a
// test can watch (or trace, or kill) the close:
//   "closing PID"        just before CloseStream (PID: this process, the one to kill)
//   "closed 0xXXXXXXXX"  CloseStream's result
// With --paced the frames are handed over in real time (frame n at n / fps seconds).
//   closing_recorder OUTPUT FRAMES FPS [--paced]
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
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "--paced") == 0)) {
        std::fprintf(stderr, "usage: closing_recorder OUTPUT FRAMES FPS [--paced]\n");
        return 2;
    }
    const std::string output = argv[1];
    const int frames = std::atoi(argv[2]);
    const int fps = std::atoi(argv[3]);
    const bool paced = argc == 5;
    constexpr int kWidth = 64;  // pixels
    constexpr int kHeight = 48;
    const std::u16string name(output.begin(), output.end());  // ASCII paths only

    const std::int32_t started = InitMFSink(kWidth, kHeight, fps, name.c_str());
    if (started != 0) {
        std::printf("InitMFSink 0x%08X\n", static_cast<unsigned>(started));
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
        const std::int32_t added = AddFrame(frame.data());
        if (added != 0) {
            std::printf("AddFrame 0x%08X\n", static_cast<unsigned>(added));
            CloseStream();
            return 1;
        }
    }
    std::printf("closing %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    const std::int32_t closed = CloseStream();
    std::printf("closed 0x%08X\n", static_cast<unsigned>(closed));
    std::fflush(stdout);
    return closed == 0 ? 0 : 1;
}

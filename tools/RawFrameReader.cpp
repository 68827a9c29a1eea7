// Reading whole frames, and telling a clean end from a frame cut short.
#include "tools/RawFrameReader.h"

#include <cerrno>
#include <unistd.h>

RawFrameReader::RawFrameReader(int fileDescriptor, std::size_t frameBytes)
    : fileDescriptor_(fileDescriptor), frameBytes_(frameBytes) {}

FrameRead RawFrameReader::ReadFrame(std::uint8_t* frame) {
    if (finished_) return FrameRead::kEnd;
    std::size_t filled = 0;
    while (filled < frameBytes_) {
        const ssize_t got = ::read(fileDescriptor_, frame + filled, frameBytes_ - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            errorNumber_ = errno;
            finished_ = true;
            return FrameRead::kReadError;
        }
        if (got == 0) {
            finished_ = true;
            if (filled == 0) return FrameRead::kEnd;
            partialBytes_ = filled;
            return FrameRead::kPartialFrame;
        }
        filled += static_cast<std::size_t>(got);
    }
    return FrameRead::kFrame;
}

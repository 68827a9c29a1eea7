// Reading whole frames, and telling a clean end from a frame cut short.
#include "tools/RawFrameReader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

RawFrameReader::RawFrameReader(int fileDescriptor, std::size_t frameBytes, int stopDescriptor)
    : fileDescriptor_(fileDescriptor), frameBytes_(frameBytes), stopDescriptor_(stopDescriptor) {}

bool RawFrameReader::WaitForInput() {
    if (stopDescriptor_ < 0) return true;
    pollfd watched[2] = {{fileDescriptor_, POLLIN, 0}, {stopDescriptor_, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;  // the stop descriptor tells whether to stop
            errorNumber_ = errno;
            return false;
        }
        // Looked at again after the wait: a signal that came with the input (or its end) has had
        // its handler run by now, and a stop wins.
        pollfd stop = {stopDescriptor_, POLLIN, 0};
        if (watched[1].revents != 0 || ::poll(&stop, 1, 0) > 0) {
            stopped_ = true;
            return false;
        }
        return true;  // readable, at its end, or failed: read() tells which
    }
}

FrameRead RawFrameReader::ReadFrame(std::uint8_t* frame) {
    if (finished_) return FrameRead::kEnd;
    std::size_t filled = 0;
    while (filled < frameBytes_) {
        if (!WaitForInput()) {
            finished_ = true;
            partialBytes_ = filled;
            return stopped_ ? FrameRead::kInterrupted : FrameRead::kReadError;
        }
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

// Whole raw frames from a file descriptor (a file, a pipe, standard input).
#ifndef FRAMEWRITER_TOOLS_RAWFRAMEREADER_H
#define FRAMEWRITER_TOOLS_RAWFRAMEREADER_H

#include <cstddef>
#include <cstdint>

enum class FrameRead {
    kFrame,         // a whole frame was read
    kEnd,           // the input ended on a frame boundary
    kPartialFrame,  // the input ended inside a frame: partialBytes() of frameBytes were read
    kReadError,     // reading failed: errorNumber() is the errno
};

class RawFrameReader {
public:
    // Reads frames of `frameBytes` bytes from `fileDescriptor`, which stays the caller's (it is
    // neither closed nor repositioned beyond what reading does).
    RawFrameReader(int fileDescriptor, std::size_t frameBytes);

    // Fills `frame` (frameBytes bytes, the caller's) with the next frame. Short reads of pipes
    // are joined; an interrupted read is retried. After kEnd, kPartialFrame or kReadError every
    // further call returns kEnd.
    FrameRead ReadFrame(std::uint8_t* frame);

    std::size_t partialBytes() const { return partialBytes_; }
    int errorNumber() const { return errorNumber_; }

private:
    int fileDescriptor_;
    std::size_t frameBytes_;
    bool finished_ = false;
    std::size_t partialBytes_ = 0;
    int errorNumber_ = 0;
};

#endif  // FRAMEWRITER_TOOLS_RAWFRAMEREADER_H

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
    kInterrupted,   // a stop was asked for: the frame being read (partialBytes()) is dropped
};

class RawFrameReader {
public:
    // Reads frames of `frameBytes` bytes from `fileDescriptor`, which stays the caller's (it is
    // neither closed nor repositioned beyond what reading does). While it waits for input it
    // also watches `stopDescriptor` (when not -1): once that is readable, reading stops.
    RawFrameReader(int fileDescriptor, std::size_t frameBytes, int stopDescriptor = -1);

    // Fills `frame` (frameBytes bytes, the caller's) with the next frame. Short reads of pipes
    // are joined; a read interrupted by a signal is retried unless a stop was asked for. After
    // any result but kFrame every further call returns kEnd.
    FrameRead ReadFrame(std::uint8_t* frame);

    std::size_t partialBytes() const { return partialBytes_; }
    int errorNumber() const { return errorNumber_; }

private:
    // True when input can be read, false when a stop was asked for first (or polling failed:
    // errorNumber_ is then set).
    bool WaitForInput();

    int fileDescriptor_;
    std::size_t frameBytes_;
    int stopDescriptor_;
    bool stopped_ = false;
    bool finished_ = false;
    std::size_t partialBytes_ = 0;
    int errorNumber_ = 0;
};

#endif  // FRAMEWRITER_TOOLS_RAWFRAMEREADER_H

// A short H.264 recording written with libavformat and the crash-safe muxer options, made by
// the test itself, so that the crash-safe MP4 module is tested without the rest of the platform.
#ifndef FRAMEWRITER_TESTS_SUPPORT_FRAGMENTEDRECORDING_H
#define FRAMEWRITER_TESTS_SUPPORT_FRAGMENTEDRECORDING_H

#include <cstdint>
#include <string>

namespace testsupport {

struct RecordingShape {
    int fps = 30;  // frames per second
    int frames = 90;
    int streamTimeBase = 15360;   // ticks per second of the stream: a multiple of fps
    std::int64_t firstFrame = 0;  // number of the first frame: it is shown at firstFrame / fps
    int width = 32;               // pixels
    int height = 32;              // pixels
    const char* muxer = nullptr;  // libavformat muxer; null: chosen from the name
    // The muxer's options: null, the crash-safe ones (SetCrashSafeMp4Options); else these
    // movflags alone, as another program writes a fragmented file with libavformat.
    const char* movflags = nullptr;
};

// Encodes `shape.frames` frames of moving noise with libx264 (keyframes two seconds apart,
// B-frames on) and writes them into `path` as a fragmented file (with `shape.movflags`), frame n
// at (firstFrame + n) / fps, each packet lasting one frame. The AVIOContext is closed when this
// returns. Returns an empty string on success, else what failed.
std::string WriteFragmentedRecording(const std::string& path, const RecordingShape& shape);

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_FRAGMENTEDRECORDING_H

// One way of turning the benchmark's frames into an H.264 .mp4, driven through the same steps
// for every recorder so that their clocks start and stop at the same points.
//
// Order of calls: Launch, Prepare (both before any clock), then the timed part: Start, AddFrame
// once per frame, Finish. Each returns false on failure, with Error() saying why.
#ifndef FRAMEWRITER_BENCH_RECORDERS_RECORDER_H
#define FRAMEWRITER_BENCH_RECORDERS_RECORDER_H

#include "bench/settings/CodecChoice.h"
#include "bench/settings/EncoderChoice.h"

#include <memory>
#include <string>
#include <utility>

namespace bench {

class FramePool;

// The rate control every recorder uses, whatever its way of passing it (the library's own); the
// rest of the encoder's settings is the recording's EncoderChoice.
struct EncoderSettings {
    static constexpr int kBitRate = 800000;      // average, bits per second
    static constexpr int kMaxRate = 800000;      // VBV maximum rate, bits per second
    static constexpr int kBufferSize = 1600000;  // VBV buffer, bits (two seconds)
    static constexpr int kKeyframeSeconds = 2;   // keyframe interval: gop = 2 * fps
};

enum class RecorderKind {
    Library,          // this library, through its three exported functions (dlopen/dlsym)
    FfmpegCli,        // the ffmpeg command line, fed raw frames through a pipe
    Swscale,          // FFmpeg's libraries in process: swscale conversion, encode on the caller
    EncoderFloor,     // encoder and muxer alone, on frames converted to yuv420p beforehand
    VeryfastFloor,    // the same at preset veryfast, the common choice
    ConvertingFloor,  // the encoder floor converting each frame with libyuv as it comes
};

// Short names used on the command line and in the table: library, ffmpeg, swscale, floor,
// floor-veryfast, floor-converting.
const char* RecorderName(RecorderKind kind);
// False when `name` is none of those.
bool RecorderFromName(const std::string& name, RecorderKind& kind);

struct RecordingSettings {
    int width = 0;
    int height = 0;
    int fps = 0;
    std::string outputPath;   // .mp4 to create or replace
    std::string libraryPath;  // libframewriter.so, for the library recorder
    std::string ffmpegPath;   // ffmpeg program (looked up on PATH without a slash)
    // The encoder's settings for every recorder but the library, which has its own (the
    // benchmark gives the others the library's for the size).
    EncoderChoice encoder = VeryfastChoice();
    // A recording of the codecs row: the library records through framewriter_open with this
    // codec at its default speed, the ffmpeg command line with the same encoder and speed
    // settings (FfmpegEncoderArguments); `encoder` is then not used. Otherwise H.264 as above.
    bool withCodec = false;
    BenchCodec codec = BenchCodec::H264;
    int speed = 0;  // the settings record's speed: 0 the codec's default for the size
    // The average bit rate, bits per second; the rate buffer holds two seconds of it (the
    // library's), the peak rate is the same.
    int bitRate = EncoderSettings::kBitRate;
};

class Recorder {
public:
    virtual ~Recorder() = default;

    // Before the frame pool exists, while the process is still small: helper processes start
    // here so that their memory peak is theirs alone.
    virtual bool Launch() { return true; }
    // With the frame pool ready, before the clock starts. The pool outlives the recorder's use.
    virtual bool Prepare(const FramePool& pool) = 0;
    // Timed from here on: opens the output.
    virtual bool Start() = 0;
    // Hands recording frame `index` (0, 1, 2, ...) over; the call the host waits for.
    virtual bool AddFrame(long index) = 0;
    // Flushes the encoder and completes the file.
    virtual bool Finish() = 0;
    // Peak resident memory of helper processes, kilobytes; known after Finish (0 if none).
    virtual long HelperPeakResidentKb() const { return 0; }
    // User plus system CPU time of helper processes, seconds; known after Finish (0 if none).
    virtual double HelperCpuSeconds() const { return 0; }
    // The helper process while it runs (ffmpeg), or -1.
    virtual int HelperPid() const { return -1; }

    const std::string& Error() const { return failure; }

protected:
    bool Fail(std::string message) {
        failure = std::move(message);
        return false;
    }

private:
    std::string failure;
};

std::unique_ptr<Recorder> MakeRecorder(RecorderKind kind, const RecordingSettings& settings);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RECORDERS_RECORDER_H

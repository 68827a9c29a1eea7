// libx264 through libavcodec into an .mp4 through libavformat, at the benchmark's encoder
// settings: the part that the in-process recorder and the encoder floor share.
//
// Frames go in as yuv420p AVFrames, BT.601 limited range, top row first. Every FFmpeg object is
// freed by the destructor on every path, whether or not Finish ran.
#ifndef FRAMEWRITER_BENCH_RECORDERS_H264FILEENCODER_H
#define FRAMEWRITER_BENCH_RECORDERS_H264FILEENCODER_H

#include "bench/settings/EncoderChoice.h"

#include <cstdint>
#include <string>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
}

namespace bench {

class H264FileEncoder {
public:
    H264FileEncoder() = default;
    ~H264FileEncoder();
    H264FileEncoder(const H264FileEncoder&) = delete;
    H264FileEncoder& operator=(const H264FileEncoder&) = delete;

    // Opens the encoder with the shared rate control and `choice`, and the file (container from
    // the extension), and writes the header. Returns false with Error() set on failure.
    bool Open(const std::string& path, int width, int height, int fps,
              const EncoderChoice& choice = EncoderChoice());
    // Encodes `frame` as frame number `frameNumber` (its time is frameNumber / fps seconds) and
    // writes every packet the encoder has ready. The frame stays the caller's; the encoder keeps
    // a reference only while the call runs or copies what it needs.
    bool Encode(AVFrame* frame, int64_t frameNumber);
    // Drains the encoder, writes the trailer and closes the file.
    bool Finish();

    // A new yuv420p picture of `width` x `height` with its buffer, tagged with the colours the
    // encoder writes (BT.601, limited range); null when memory is short. The caller frees it.
    static AVFrame* NewPicture(int width, int height);

    const std::string& Error() const { return failure; }

private:
    // Sends `frame` (null to drain) and writes the packets that come out.
    bool SendAndWrite(AVFrame* frame);
    bool Fail(const std::string& step, int averror);

    AVFormatContext* container = nullptr;  // owned, with its AVIOContext once opened
    AVCodecContext* encoder = nullptr;     // owned
    AVPacket* packet = nullptr;            // owned, reused for every packet
    AVStream* stream = nullptr;            // owned by container
    bool headerWritten = false;
    bool finished = false;
    std::string failure;
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RECORDERS_H264FILEENCODER_H

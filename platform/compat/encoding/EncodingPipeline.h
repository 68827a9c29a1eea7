// The encoding pipeline behind the sink writer: uncompressed frames in, a video stream (H.264,
// HEVC, AV1, VP9 or FFV1) out, into the recording's container output (ContainerOutput.h), on
// FFmpeg's libavcodec (libx264) and libavformat.
//
// The pipeline knows nothing of samples or media types: it is given a checked VideoFormat and
// frames at times in the container's own time base, so that it can run on whatever thread
// drives it (one at a time). Its steps, in order:
//     CreateOutput  the container and the file (created here, or opened untouched: see
//                   OutputFile.h);
//     OpenEncoder   the encoder for the frames (EncoderOpening.h; may be called again to
//                   replace it);
//     WriteHeader   the stream and the container's header, held in memory until the first
//                   frame (an existing file's bytes go then, and the header reaches the file);
//     EncodeFrame   once per frame, in increasing times (the frames as the encoder's
//                   pictures: Pictures.h);
//     Finish        drains the encoder, writes the trailer, syncs and completes the file.
// A step out of this order answers MF_E_INVALIDREQUEST. Destroying the pipeline frees every
// FFmpeg object and closes the file, finished or not (what the muxer holds is written first,
// what the encoder holds is lost); a file that it created and whose header it never wrote (a
// stream set-up that failed) is removed, so that nothing is left behind.
//
// Time: each frame is given with its time in the container's own time base (StreamTimeOfSample).
// The encoder numbers the frames one after the other, as if they came at the rate (its rate
// control spends the bit rate per frame), in ticks of its time base: one a frame of the rate
// (denominator / numerator seconds), or as many as its framerate says (libaom below one frame a
// second); each packet is stamped with its frame's time again on the way out (PacketTimes.h). The
// MP4 family counts in a unit that both a frame of the rate and 1/90000 s are whole numbers of,
// where one fits.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODINGPIPELINE_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODINGPIPELINE_H

#include "platform/MediaPlatform.h"
#include "platform/compat/containers/ContainerOutput.h"
#include "platform/compat/encoding/EncoderThreads.h"
#include "platform/compat/encoding/PacketTimes.h"
#include "platform/compat/encoding/Pictures.h"
#include "platform/compat/encoding/VideoFormat.h"

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace compat {

class EncodingPipeline {
public:
    EncodingPipeline() = default;
    ~EncodingPipeline();

    EncodingPipeline(const EncodingPipeline&) = delete;
    EncodingPipeline& operator=(const EncodingPipeline&) = delete;

    // Prepares the libavformat muxer `muxerName` ("mp4", "matroska", ...) and opens the file at
    // `utf8Path`, taken literally as a local path: created when new, else opened and locked
    // with its bytes untouched (OutputFile.h). Returns S_OK, or the failure of OutputFile::Open
    // (HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), E_ACCESSDENIED,
    // HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), ...); MF_E_UNSUPPORTED_BYTESTREAM_TYPE for a
    // muxer this FFmpeg does not have.
    HRESULT CreateOutput(const std::string& utf8Path, const char* muxerName);

    // After CreateOutput: the libavformat muxer's name ("mp4", "matroska", ...).
    const char* ContainerName() const;

    // Opens the encoder of `format`'s codec for the container (OpenStreamEncoder in
    // EncoderOpening.h: the encoder chosen, its speed, rate control, key frames and threads) and
    // the picture that EncodeFrame converts frames into (its layout, stride and bottomUp tell
    // how frames are read). Returns S_OK, or OpenStreamEncoder's failure
    // (MF_E_TOPO_CODEC_NOT_FOUND, MF_E_INVALIDMEDIATYPE, E_OUTOFMEMORY, ...).
    HRESULT OpenEncoder(const VideoFormat& format);

    // Adds the encoder's stream to the container and writes the header. Returns S_OK or the
    // write's failure (HRESULT_FROM_WIN32(ERROR_DISK_FULL), ...).
    HRESULT WriteHeader();

    // Converts one frame of the format's layout (VideoFormat::FrameBytes bytes, read during the
    // call only) and encodes it as the frame shown at `streamTime` for `streamDuration` (the
    // container's time base, as StreamTimeOfSample gives it; times must increase); writes the
    // packets the encoder has ready. Returns S_OK or the failure of the encoder or of the write.
    // An encoder that failed (E_OUTOFMEMORY when libx264's memory ran out) is not called again:
    // this and every later call return its failure.
    // With a `holder`, the buffer whose memory holds the frame: a frame that is already the
    // encoder's picture (4:2:0, rows back to back, top row first, rows of a multiple of 64
    // bytes) is then handed to the encoder without a copy, the buffer locked and referenced
    // until the encoder lets go of it.
    HRESULT EncodeFrame(const std::uint8_t* frame, std::int64_t streamTime,
                        std::int64_t streamDuration, IMFMediaBuffer* holder = nullptr);

    // After WriteHeader: where the container shows a sample at `sampleTime` (100-ns units), in
    // its own time base: a time on the rate's frames as the writer stamps them (n x the frame
    // duration of MFFrameRateToAverageTimePerFrame) is frame n exactly, any other the time to
    // the nearest unit.
    std::int64_t StreamTimeOfSample(LONGLONG sampleTime) const;

    // After WriteHeader: whether the container can show a frame at `streamTime` (its own time
    // base) after one at `previousStreamTime` (-1: as the first frame), decoded in order at its
    // time by its readers (ContainerHoldsStep in PacketTimes.h).
    bool HoldsStep(std::int64_t previousStreamTime, std::int64_t streamTime) const;

    // Drains the encoder, writes the trailer, syncs the file and completes it (a crash-safe MP4
    // gets its one index in place; a recording without a frame leaves an existing file as it
    // was and removes a file it created), checking each step.
    // After a failure of the encoder it is not drained but freed, and the trailer still ends
    // what was written, as after a failed write; the encoder's failure is returned.
    // Returns the first failure, or S_OK; HRESULT_FROM_WIN32(ERROR_FILE_INVALID) when the name
    // no longer refers to the recording's file (what is at the name is left alone). Runs once;
    // the file is closed whatever the outcome. Without a header (WriteHeader failed or was not
    // called) it only closes the file and returns MF_E_INVALIDREQUEST.
    HRESULT Finish();

    // While writing, when the host pauses: the container's piece in progress (a fragment, a
    // cluster) ends and reaches the file with every whole run of packets it holds
    // (ContainerOutput::EndPieceAtPause). The frames inside the encoder stay there. A failure
    // shows at the next write.
    void WriteOutWhatIsWhole();

private:
    enum class Stage { Empty, OutputCreated, EncoderOpen, Writing, Finished };

    // Sends `frame` (null to drain) and writes every packet the encoder gives back. After the
    // encoder has failed once, returns that failure without calling it.
    HRESULT SendAndWrite(const AVFrame* frame);
    // Keeps the failure of an encoding call (`averror`) in encoderFailure and returns it.
    HRESULT EncoderFailed(int averror);
    // Sends the frame that waits for its successor's time, if any.
    HRESULT SendWaitingFrame();
    // Writes one encoded packet, stamped with the encoder's numbers, to the container at its
    // frame's time; takes its content.
    HRESULT WritePacket(AVPacket* packet);
    void CloseEncoder();

    Stage stage = Stage::Empty;
    // The muxer and the file, from CreateOutput on; destroyed last, after the encoder.
    ContainerOutput output;
    VideoFormat format;
    AVCodecContext* encoder = nullptr;  // owned
    AVStream* stream = nullptr;         // the video stream, owned by the container
    Pictures pictures;                  // the frames as the encoder's pictures
    AVPacket* packet = nullptr;         // owned; reused for every packet
    HRESULT encoderFailure = S_OK;      // the encoder's failure: it is never called again
    // The frames' times and their packets' stamps, from WriteHeader on.
    PacketTimes times;
    std::int64_t framesNumbered = 0;  // frames given to the encoder so far
    std::int64_t ticksPerFrame = 1;   // of the encoder's time base, from WriteHeader on
    // The packets written since the open, and the highest number shown among them: every frame
    // shown before the last packet is written when there are one more than that number (the
    // container's pieces end only there: RunWriter.h).
    std::int64_t packetsWritten = 0;
    std::int64_t highestShownNumber = -1;
    // libx265's threads, kept on the encoding thread's processors; the frames sent since the open.
    EncoderThreads encoderThreads;
    std::int64_t framesSent = 0;
    // The last frame accepted waits (Pictures::Waiting) until the next one tells how long it is
    // shown: a frame followed by a long pause is sent as a P-frame, so that no frame is
    // reordered across the pause. Its time:
    std::int64_t waitingStreamTime = -1;
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODINGPIPELINE_H

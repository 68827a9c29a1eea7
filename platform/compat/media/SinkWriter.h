// The sink writer: one video stream (H.264, HEVC, AV1, VP9 or FFV1) from uncompressed samples
// (RGB or YUV 4:2:0, see VideoFormat.h) into the file it was created for. A codec the file's
// container cannot hold (ContainerHolds) is refused by AddStream with MF_E_INVALIDMEDIATYPE.
//
// A state machine checked on every call, as the platform's own sink writer is:
//     created (the file exists) -> AddStream -> SetInputMediaType -> BeginWriting
//     -> WriteSample ... -> Finalize
// A call out of this order answers MF_E_INVALIDREQUEST and changes nothing; a stream index
// other than the one AddStream gave answers MF_E_INVALIDSTREAMNUMBER.
//
// WriteSample checks the sample, converts its frame to the encoder's 4:2:0 and queues that; a
// thread of the sink writer encodes and writes the queued samples in order
// (BackgroundEncoder.h). When the queue is full
// WriteSample waits: the caller is throttled only when the encoder falls behind. The first
// failure met on that thread (encoder, disk) is kept: the next WriteSample returns it, and so
// do every later one and Finalize (which still completes the file as far as it can). Releasing
// the last reference without Finalize stops the thread, drops what is queued, frees everything
// and closes the file as it is.
//
// Time: sample times and durations are in 100-ns units, from 0 to 2^62; each sample is shown at
// its own time, to the nearest unit of the container's clock (a time on the rate's frames as the
// writer stamps them lands on its frame exactly: EncodingPipeline::StreamTimeOfSample), as Media
// Foundation keeps every sample's time. Two samples must be at least one unit apart.
// The encoding itself is an EncodingPipeline.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_SINKWRITER_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_SINKWRITER_H

#include "platform/MediaPlatform.h"
#include "platform/compat/encoding/BackgroundEncoder.h"
#include "platform/compat/encoding/EncodingPipeline.h"
#include "platform/compat/encoding/VideoFormat.h"
#include "platform/compat/media/RefCounted.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace compat {

class SinkWriter final : public RefCounted<IMFSinkWriter>, private SampleConsumer {
public:
    // Creates the file at `utf8Path` for the libavformat muxer `muxerName`. Returns S_OK with a
    // new sink writer (one reference, the caller's) in *ppWriter, or the failure of the file's
    // creation with *ppWriter null.
    static HRESULT Create(const std::string& utf8Path, const char* muxerName,
                          SinkWriter** ppWriter);

    // Accepts one stream of a codec the container holds (see VideoFormat.h); its index is 0.
    HRESULT AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) override;
    // Accepts frames of the stream's size and rate in one of the layouts of VideoFormat.h and
    // opens the encoder for them, with the encoding parameters' settings if any are given
    // (ReadEncoderSettings: E_INVALIDARG for settings it refuses); may be called again before
    // BeginWriting.
    HRESULT SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                              IMFAttributes* pEncodingParameters) override;
    HRESULT BeginWriting() override;
    // Queues the sample's frame for encoding, keeping a reference to the sample until it is
    // encoded: its buffers together must hold exactly one input frame's bytes (else
    // E_INVALIDARG); its time must be set (else MF_E_NO_SAMPLE_TIMESTAMP), not negative and
    // later than the previous sample's (else E_INVALIDARG). A refused sample does not end the
    // recording. Returns the failure met on the encoding thread, if any.
    HRESULT WriteSample(DWORD dwStreamIndex, IMFSample* pSample) override;
    // Waits for the queue, drains the encoder and completes the file. Returns
    // MF_E_SINK_NO_SAMPLES_PROCESSED when no sample was written, the first failure of the
    // recording, or S_OK.
    HRESULT Finalize() override;

private:
    enum class State { Configuring, Writing, Finalized };

    explicit SinkWriter(std::unique_ptr<EncodingPipeline> pipeline);
    ~SinkWriter() override;

    // On the encoding thread: the queued sample's frame through the pipeline, then its end.
    HRESULT Consume(IMFSample* pSample) override;
    HRESULT Finish() override;
    void Idle() override;
    // The sample's buffers hold exactly one frame (checked before it is queued).
    HRESULT CheckFrameLength(IMFSample* pSample) const;

    // The sample's bytes as one block: the first buffer's memory when it holds all of them, else
    // a copy in gatheredFrame. *ppLocked is the buffer to unlock afterwards (or null).
    HRESULT GatherFrame(IMFSample* pSample, const BYTE** ppFrame, IMFMediaBuffer** ppLocked);
    // A new sample (the caller's reference) of the same time and duration, holding the frame
    // converted to the encoder's format (convertedFormat) in one buffer.
    HRESULT ConvertSample(IMFSample* pSample, IMFSample** ppConverted);
    // Bytes of one input frame (VideoFormat::FrameBytes).
    std::size_t FrameBytes() const;

    std::mutex mutex;  // one call of the host at a time (the encoding thread never takes it)
    State state = State::Configuring;
    std::unique_ptr<EncodingPipeline> pipeline;
    bool hasStream = false;
    bool hasInput = false;
    VideoFormat encodedFormat;         // of the stored stream, once AddStream accepted it
    VideoFormat inputFormat;           // of the frames, once SetInputMediaType accepted it
    VideoFormat convertedFormat;       // of the frames as queued for the encoder, from then on
    UINT64 frameDuration = 0;          // 100-ns units, at the stream's rate
    std::int64_t lastStreamTime = -1;  // of the last sample queued, the container's time base;
                                       // -1 before the first
    LONGLONG lastSampleTime = -1;  // of the last sample queued, 100-ns units; -1 before the first
    HRESULT recordingFailure = S_OK;  // the header's failure, kept
    std::vector<BYTE> gatheredFrame;  // a frame gathered from several buffers (host's calls)
    // Created by SetInputMediaType; destroyed before the pipeline it feeds (declared after it).
    std::unique_ptr<BackgroundEncoder> encoding;
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_SINKWRITER_H

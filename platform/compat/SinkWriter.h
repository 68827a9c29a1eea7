// The sink writer: one H.264 video stream from RGB32 samples into the file it was created for.
//
// A state machine checked on every call, as the platform's own sink writer is:
//     created (the file exists) -> AddStream -> SetInputMediaType -> BeginWriting
//     -> WriteSample ... -> Finalize
// A call out of this order answers MF_E_INVALIDREQUEST and changes nothing; a stream index
// other than the one AddStream gave answers MF_E_INVALIDSTREAMNUMBER. The first failure met
// while encoding or writing is kept: every later WriteSample returns it, and so does Finalize
// (which still completes the file as far as it can). Releasing the last reference without
// Finalize frees everything and closes the file as it is.
//
// Time: sample times and durations are in 100-ns units; each time becomes a frame number at the
// stream's rate (see FrameNumber in SinkWriter.cpp). The encoding itself is an EncodingPipeline.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_SINKWRITER_H
#define FRAMEWRITER_PLATFORM_COMPAT_SINKWRITER_H

#include "platform/MediaPlatform.h"
#include "platform/compat/EncodingPipeline.h"
#include "platform/compat/RefCounted.h"
#include "platform/compat/VideoFormat.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace compat {

class SinkWriter final : public RefCounted<IMFSinkWriter> {
public:
    // Creates the file at `utf8Path` for the libavformat muxer `muxerName`. Returns S_OK with a
    // new sink writer (one reference, the caller's) in *ppWriter, or the failure of the file's
    // creation with *ppWriter null.
    static HRESULT Create(const std::string& utf8Path, const char* muxerName,
                          SinkWriter** ppWriter);

    // Accepts one H.264 stream (see VideoFormat.h); its index is 0.
    HRESULT AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) override;
    // Accepts RGB32 frames of the stream's size and rate and opens the encoder for them; may
    // be called again before BeginWriting. Encoding parameters are not used.
    HRESULT SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                              IMFAttributes* pEncodingParameters) override;
    HRESULT BeginWriting() override;
    // Encodes the sample's frame: its buffers together must hold exactly 4 x width x height
    // bytes (else E_INVALIDARG); its time must be set (else MF_E_NO_SAMPLE_TIMESTAMP), not
    // negative and later than the previous sample's (else E_INVALIDARG). The sample is read
    // during the call only.
    HRESULT WriteSample(DWORD dwStreamIndex, IMFSample* pSample) override;
    // Drains the encoder and completes the file. Returns MF_E_SINK_NO_SAMPLES_PROCESSED when
    // no sample was written, the first failure of the recording, or S_OK.
    HRESULT Finalize() override;

private:
    enum class State { Configuring, Writing, Finalized };

    explicit SinkWriter(std::unique_ptr<EncodingPipeline> pipeline);
    ~SinkWriter() override = default;

    // The sample's bytes as one block: the first buffer's memory when it holds all of them, else
    // a copy in frameBytes. *ppLocked is the buffer to unlock afterwards (or null).
    HRESULT GatherFrame(IMFSample* pSample, const BYTE** ppFrame, IMFMediaBuffer** ppLocked);
    // Frame number of a sample time (100-ns units) at the stream's rate.
    std::int64_t FrameNumber(LONGLONG time) const;

    std::mutex mutex;  // one call at a time
    State state = State::Configuring;
    std::unique_ptr<EncodingPipeline> pipeline;
    bool hasStream = false;
    bool hasInput = false;
    VideoFormat encodedFormat;  // of the stored stream, once AddStream accepted it
    VideoFormat inputFormat;    // of the frames, once SetInputMediaType accepted it
    UINT64 frameDuration = 0;   // 100-ns units, at the stream's rate
    std::int64_t lastFrameNumber = -1;  // of the last sample written
    std::uint64_t samplesWritten = 0;
    HRESULT recordingFailure = S_OK;    // the first failure while encoding or writing, kept
    std::vector<BYTE> frameBytes;       // a frame gathered from several buffers
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_SINKWRITER_H

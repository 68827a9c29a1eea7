// A recorder that converts each frame to yuv420p on the caller's thread as it comes, then
// encodes and muxes it there: the in-process recorder a host would write on FFmpeg's libraries
// (SwscaleRecorder) and the converting floor (ConvertingFloorRecorder) differ only in how they
// convert.
#ifndef FRAMEWRITER_BENCH_RECORDERS_CONVERTINGRECORDER_H
#define FRAMEWRITER_BENCH_RECORDERS_CONVERTINGRECORDER_H

#include "bench/recorders/H264FileEncoder.h"
#include "bench/recorders/Recorder.h"

#include <cstdint>

namespace bench {

class ConvertingRecorder : public Recorder {
public:
    explicit ConvertingRecorder(RecordingSettings settings);
    ~ConvertingRecorder() override;

    bool Prepare(const FramePool& pool) override;
    bool Start() override;
    bool AddFrame(long index) override;
    bool Finish() override;

protected:
    // Sets up the conversion once the output is open (timed, as a host's own would be).
    virtual bool StartConverting() { return true; }
    // Fills `picture` (yuv420p, top row first) from the bottom-up RGB32 `frame`; on failure
    // says why with Fail.
    virtual bool Convert(const uint32_t* frame, AVFrame* picture) = 0;

    const RecordingSettings& Settings() const { return settings; }

private:
    RecordingSettings settings;
    const FramePool* framePool = nullptr;
    H264FileEncoder encoder;
    AVFrame* convertedPicture = nullptr;  // owned; the yuv420p frame each conversion fills
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RECORDERS_CONVERTINGRECORDER_H

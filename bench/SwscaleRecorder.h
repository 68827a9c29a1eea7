// The recorder a host would write itself on FFmpeg's libraries: each frame converted from
// bottom-up RGB32 to yuv420p with swscale, then encoded and muxed, all on the caller's thread.
#ifndef FRAMEWRITER_BENCH_SWSCALERECORDER_H
#define FRAMEWRITER_BENCH_SWSCALERECORDER_H

#include "H264FileEncoder.h"
#include "Recorder.h"

extern "C" {
struct SwsContext;
}

namespace bench {

class SwscaleRecorder : public Recorder {
public:
    explicit SwscaleRecorder(RecordingSettings settings);
    ~SwscaleRecorder() override;

    bool Prepare(const FramePool& pool) override;
    bool Start() override;
    bool AddFrame(long index) override;
    bool Finish() override;

private:
    RecordingSettings settings_;
    const FramePool* pool_ = nullptr;
    H264FileEncoder encoder_;
    SwsContext* converter_ = nullptr;  // owned
    AVFrame* picture_ = nullptr;       // owned; the yuv420p frame each conversion fills
};

}  // namespace bench

#endif

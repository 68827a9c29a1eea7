// The floor: the encoder and the muxer alone. Every pool frame is converted to yuv420p once,
// before the clock starts (with libyuv, BT.601 limited range), so the timed part is encoding and
// writing only; no recorder that also converts can be faster on the same cores.
#ifndef FRAMEWRITER_BENCH_ENCODERFLOORRECORDER_H
#define FRAMEWRITER_BENCH_ENCODERFLOORRECORDER_H

#include "H264FileEncoder.h"
#include "Recorder.h"

#include <vector>

namespace bench {

class EncoderFloorRecorder : public Recorder {
public:
    explicit EncoderFloorRecorder(RecordingSettings settings);
    ~EncoderFloorRecorder() override;

    bool Prepare(const FramePool& pool) override;
    bool Start() override;
    bool AddFrame(long index) override;
    bool Finish() override;

private:
    RecordingSettings settings_;
    H264FileEncoder encoder_;
    std::vector<AVFrame*> pictures_;  // owned: one converted picture per pool frame
};

}  // namespace bench

#endif

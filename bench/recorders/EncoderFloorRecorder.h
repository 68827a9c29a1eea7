// The floor: the encoder and the muxer alone. Every pool frame is converted to yuv420p once,
// before the clock starts (with libyuv, BT.601 limited range), so the timed part is encoding and
// writing only; no recorder that also converts can be faster on the same cores.
//
// The converting floor: the same, with each frame converted on the caller's thread as it comes,
// straight from the host's pixels into the picture the encoder takes (the conversion the library
// makes, with no copy before it and no thread between). What any recorder fed with RGB frames
// pays at least; the library's own cost is what it spends above this.
#ifndef FRAMEWRITER_BENCH_RECORDERS_ENCODERFLOORRECORDER_H
#define FRAMEWRITER_BENCH_RECORDERS_ENCODERFLOORRECORDER_H

#include "bench/recorders/ConvertingRecorder.h"
#include "bench/recorders/H264FileEncoder.h"
#include "bench/recorders/Recorder.h"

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
    RecordingSettings settings;
    H264FileEncoder encoder;
    std::vector<AVFrame*> pictures;  // owned: one converted picture per pool frame
};

class ConvertingFloorRecorder : public ConvertingRecorder {
public:
    using ConvertingRecorder::ConvertingRecorder;

protected:
    bool Convert(const uint32_t* frame, AVFrame* picture) override;
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RECORDERS_ENCODERFLOORRECORDER_H

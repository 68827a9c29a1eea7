// The recorder a host would write itself on FFmpeg's libraries: each frame converted from
// bottom-up RGB32 to yuv420p with swscale, then encoded and muxed, all on the caller's thread.
#ifndef FRAMEWRITER_BENCH_RECORDERS_SWSCALERECORDER_H
#define FRAMEWRITER_BENCH_RECORDERS_SWSCALERECORDER_H

#include "bench/recorders/ConvertingRecorder.h"

extern "C" {
struct SwsContext;
}

namespace bench {

class SwscaleRecorder : public ConvertingRecorder {
public:
    using ConvertingRecorder::ConvertingRecorder;
    ~SwscaleRecorder() override;

protected:
    bool StartConverting() override;
    bool Convert(const uint32_t* frame, AVFrame* picture) override;

private:
    SwsContext* converter = nullptr;  // owned
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RECORDERS_SWSCALERECORDER_H

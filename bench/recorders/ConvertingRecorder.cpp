#include "bench/recorders/ConvertingRecorder.h"

#include "bench/measurements/SceneFrames.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace bench {

ConvertingRecorder::ConvertingRecorder(RecordingSettings settings)
    : settings_(std::move(settings)) {}

ConvertingRecorder::~ConvertingRecorder() { av_frame_free(&picture_); }

bool ConvertingRecorder::Prepare(const FramePool& pool) {
    pool_ = &pool;
    return true;
}

bool ConvertingRecorder::Start() {
    if (!encoder_.Open(settings_.outputPath, settings_.width, settings_.height, settings_.fps,
                       settings_.encoder)) {
        return Fail(encoder_.error());
    }
    if (!StartConverting()) return false;
    picture_ = H264FileEncoder::NewPicture(settings_.width, settings_.height);
    if (!picture_) return Fail("no memory for the converted picture");
    return true;
}

bool ConvertingRecorder::AddFrame(long index) {
    // The encoder may still hold the previous picture; give this one its own buffer if so.
    if (av_frame_make_writable(picture_) < 0) return Fail("av_frame_make_writable failed");
    if (!Convert(pool_->frame(index), picture_)) return false;
    if (!encoder_.Encode(picture_, index)) return Fail(encoder_.error());
    return true;
}

bool ConvertingRecorder::Finish() {
    if (!encoder_.Finish()) return Fail(encoder_.error());
    return true;
}

}  // namespace bench

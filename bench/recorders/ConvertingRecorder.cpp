// Converting each frame as it comes, then encoding it on the caller's thread.
#include "bench/recorders/ConvertingRecorder.h"

#include "bench/measurements/SceneFrames.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace bench {

ConvertingRecorder::ConvertingRecorder(RecordingSettings settings)
    : settings(std::move(settings)) {}

ConvertingRecorder::~ConvertingRecorder() { av_frame_free(&convertedPicture); }

bool ConvertingRecorder::Prepare(const FramePool& pool) {
    framePool = &pool;
    return true;
}

bool ConvertingRecorder::Start() {
    if (!encoder.Open(settings.outputPath, settings.width, settings.height, settings.fps,
                      settings.encoder)) {
        return Fail(encoder.Error());
    }
    if (!StartConverting()) return false;
    convertedPicture = H264FileEncoder::NewPicture(settings.width, settings.height);
    if (!convertedPicture) return Fail("no memory for the converted picture");
    return true;
}

bool ConvertingRecorder::AddFrame(long index) {
    // The encoder may still hold the previous picture; give this one its own buffer if so.
    if (av_frame_make_writable(convertedPicture) < 0) return Fail("av_frame_make_writable failed");
    if (!Convert(framePool->Frame(index), convertedPicture)) return false;
    if (!encoder.Encode(convertedPicture, index)) return Fail(encoder.Error());
    return true;
}

bool ConvertingRecorder::Finish() {
    if (!encoder.Finish()) return Fail(encoder.Error());
    return true;
}

}  // namespace bench

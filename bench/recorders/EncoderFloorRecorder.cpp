// The encoder floor, on frames converted beforehand or as they come (libyuv).
#include "bench/recorders/EncoderFloorRecorder.h"

#include "bench/measurements/SceneFrames.h"

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace bench {

namespace {

// libyuv's ARGB is this byte order (B,G,R,A in memory); a negative height reads the rows from
// the last one back, turning the bottom-up frame the right way up.
bool ConvertInto(AVFrame* picture, const uint32_t* frame, int width, int height) {
    return libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(frame), width * 4, picture->data[0],
                              picture->linesize[0], picture->data[1], picture->linesize[1],
                              picture->data[2], picture->linesize[2], width, -height) == 0;
}

}  // namespace

EncoderFloorRecorder::EncoderFloorRecorder(RecordingSettings settings)
    : settings(std::move(settings)) {}

EncoderFloorRecorder::~EncoderFloorRecorder() {
    for (AVFrame*& picture : pictures) av_frame_free(&picture);
}

bool EncoderFloorRecorder::Prepare(const FramePool& pool) {
    for (int index = 0; index < pool.Size(); ++index) {
        AVFrame* picture = H264FileEncoder::NewPicture(settings.width, settings.height);
        if (!picture) return Fail("no memory for a converted picture");
        pictures.push_back(picture);
        if (!ConvertInto(picture, pool.Frame(index), settings.width, settings.height)) {
            return Fail("ARGBToI420 failed");
        }
    }
    return true;
}

bool EncoderFloorRecorder::Start() {
    if (!encoder.Open(settings.outputPath, settings.width, settings.height, settings.fps,
                      settings.encoder)) {
        return Fail(encoder.Error());
    }
    return true;
}

bool EncoderFloorRecorder::AddFrame(long index) {
    AVFrame* picture = pictures[std::size_t(index % long(pictures.size()))];
    if (!encoder.Encode(picture, index)) return Fail(encoder.Error());
    return true;
}

bool EncoderFloorRecorder::Finish() {
    if (!encoder.Finish()) return Fail(encoder.Error());
    return true;
}

bool ConvertingFloorRecorder::Convert(const uint32_t* frame, AVFrame* picture) {
    if (!ConvertInto(picture, frame, Settings().width, Settings().height)) {
        return Fail("ARGBToI420 failed");
    }
    return true;
}

}  // namespace bench

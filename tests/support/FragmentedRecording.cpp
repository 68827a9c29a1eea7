// Writing a fragmented recording with libx264 and the mov muxer.
#include "tests/support/FragmentedRecording.h"

#include "platform/compat/containers/mp4/CrashSafeMp4.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdint>

namespace testsupport {
namespace {

struct Recording {
    AVFormatContext* muxer = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    AVDictionary* options = nullptr;

    ~Recording() {
        av_dict_free(&options);
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&encoder);
        if (muxer != nullptr) {
            avio_closep(&muxer->pb);
            avformat_free_context(muxer);
        }
    }
};

// Noise that drifts by a pixel a frame: every frame differs, and x264 finds motion in it.
void DrawFrame(AVFrame* picture, int frameNumber) {
    std::uint32_t seed = 12345;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? picture->width : picture->width / 2;
        const int height = plane == 0 ? picture->height : picture->height / 2;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int drift = (x + frameNumber) % width;
                picture->data[plane][y * picture->linesize[plane] + drift] =
                    static_cast<std::uint8_t>(plane == 0 ? (seed >> 16)
                                                         : 128 + ((seed >> 20) & 15));
            }
        }
    }
}

// Writes every packet the encoder has ready; returns a negative AVERROR on failure.
int WriteReadyPackets(Recording& recording, AVStream* stream) {
    for (;;) {
        int result = avcodec_receive_packet(recording.encoder, recording.packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
        if (result < 0) return result;
        if (recording.packet->duration == 0) recording.packet->duration = 1;
        av_packet_rescale_ts(recording.packet, recording.encoder->time_base, stream->time_base);
        recording.packet->stream_index = stream->index;
        result = av_interleaved_write_frame(recording.muxer, recording.packet);
        if (result < 0) return result;
    }
}

}  // namespace

std::string WriteFragmentedRecording(const std::string& path, const RecordingShape& shape) {
    av_log_set_level(AV_LOG_ERROR);
    Recording recording;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return "no libx264 encoder";
    if (avformat_alloc_output_context2(&recording.muxer, nullptr, shape.muxer, path.c_str()) < 0) {
        return "no muxer for " + path;
    }
    recording.encoder = avcodec_alloc_context3(codec);
    recording.encoder->width = shape.width;
    recording.encoder->height = shape.height;
    recording.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    recording.encoder->time_base = AVRational{1, shape.fps};
    recording.encoder->framerate = AVRational{shape.fps, 1};
    recording.encoder->gop_size = 2 * shape.fps;
    recording.encoder->max_b_frames = 3;
    recording.encoder->thread_count = 1;
    if (recording.muxer->oformat->flags & AVFMT_GLOBALHEADER) {
        recording.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    av_opt_set(recording.encoder->priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(recording.encoder, codec, nullptr) < 0) return "libx264 did not open";

    AVStream* stream = avformat_new_stream(recording.muxer, nullptr);
    avcodec_parameters_from_context(stream->codecpar, recording.encoder);
    stream->time_base = AVRational{1, shape.streamTimeBase};
    stream->avg_frame_rate = AVRational{shape.fps, 1};

    if (avio_open(&recording.muxer->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE) < 0) {
        return "cannot create " + path;
    }
    if (shape.movflags == nullptr) {
        compat::SetCrashSafeMp4Options(&recording.options);
    } else {
        av_dict_set(&recording.options, "movflags", shape.movflags, 0);
    }
    if (avformat_write_header(recording.muxer, &recording.options) < 0) return "header refused";

    recording.picture = av_frame_alloc();
    recording.picture->format = AV_PIX_FMT_YUV420P;
    recording.picture->width = shape.width;
    recording.picture->height = shape.height;
    if (av_frame_get_buffer(recording.picture, 0) < 0) return "no picture memory";
    recording.packet = av_packet_alloc();

    for (int frame = 0; frame < shape.frames; ++frame) {
        if (av_frame_make_writable(recording.picture) < 0) return "picture not writable";
        DrawFrame(recording.picture, frame);
        recording.picture->pts = shape.firstFrame + frame;
        if (avcodec_send_frame(recording.encoder, recording.picture) < 0) return "encoder refused";
        if (WriteReadyPackets(recording, stream) < 0) return "packet not written";
    }
    if (avcodec_send_frame(recording.encoder, nullptr) < 0) return "encoder not drained";
    if (WriteReadyPackets(recording, stream) < 0) return "packet not written";
    if (av_write_trailer(recording.muxer) < 0) return "trailer not written";
    if (avio_closep(&recording.muxer->pb) < 0) return "file not closed";
    return {};
}

}  // namespace testsupport

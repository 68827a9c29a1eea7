#include "support/DecodedVideo.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace compattest {

namespace {

void CopyPlane(const AVFrame* frame, int plane, int width, int height,
               std::vector<std::uint8_t>* out) {
    out->resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        std::memcpy(out->data() + static_cast<std::size_t>(row) * width,
                    frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane],
                    static_cast<std::size_t>(width));
    }
}

void Receive(AVCodecContext* decoder, AVFrame* frame, bool keepPictures, DecodedVideo* video) {
    while (avcodec_receive_frame(decoder, frame) == 0) {
        DecodedPicture picture;
        picture.pts = frame->best_effort_timestamp;
        if (keepPictures && frame->format == AV_PIX_FMT_YUV420P) {
            CopyPlane(frame, 0, frame->width, frame->height, &picture.y);
            CopyPlane(frame, 1, frame->width / 2, frame->height / 2, &picture.u);
            CopyPlane(frame, 2, frame->width / 2, frame->height / 2, &picture.v);
        }
        video->pictures.push_back(std::move(picture));
        av_frame_unref(frame);
    }
}

}  // namespace

bool DecodedVideo::PictureIsAtFrame(std::size_t index, std::int64_t frameNumber, int fps) const {
    return pictures[index].pts * timeBaseNumerator * fps == frameNumber * timeBaseDenominator;
}

Rgb DecodedVideo::ColourAt(std::size_t index, int x, int y, int size) const {
    const DecodedPicture& picture = pictures[index];
    double red = 0, green = 0, blue = 0;
    int count = 0;
    for (int row = y - size / 2; row < y + size / 2; ++row) {
        for (int column = x - size / 2; column < x + size / 2; ++column) {
            const double luma = picture.y[static_cast<std::size_t>(row) * width + column] - 16.0;
            const std::size_t chroma = static_cast<std::size_t>(row / 2) * (width / 2) + column / 2;
            const double cb = picture.u[chroma] - 128.0;
            const double cr = picture.v[chroma] - 128.0;
            // BT.601, limited range: Y 16..235, Cb and Cr 16..240.
            red += 1.164 * luma + 1.596 * cr;
            green += 1.164 * luma - 0.392 * cb - 0.813 * cr;
            blue += 1.164 * luma + 2.017 * cb;
            ++count;
        }
    }
    return Rgb{red / count, green / count, blue / count};
}

double DecodedVideo::LumaOf(std::size_t index, int left, int top, int right, int bottom) const {
    const DecodedPicture& picture = pictures[index];
    double sum = 0;
    for (int row = top; row < bottom; ++row) {
        for (int column = left; column < right; ++column) {
            sum += picture.y[static_cast<std::size_t>(row) * width + column];
        }
    }
    return sum / ((right - left) * (bottom - top));
}

DecodedVideo DecodeVideo(const std::string& path, bool keepPictures) {
    DecodedVideo video;
    AVFormatContext* container = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int streamIndex = -1;

    if (packet != nullptr && frame != nullptr &&
        avformat_open_input(&container, ("file:" + path).c_str(), nullptr, nullptr) == 0 &&
        avformat_find_stream_info(container, nullptr) >= 0) {
        streamIndex = av_find_best_stream(container, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    if (streamIndex >= 0) {
        const AVStream* stream = container->streams[streamIndex];
        const AVCodecParameters* parameters = stream->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (decoder != nullptr && avcodec_parameters_to_context(decoder, parameters) >= 0 &&
            avcodec_open2(decoder, codec, nullptr) == 0) {
            video.opened = true;
            video.codec = avcodec_get_name(parameters->codec_id);
            const char* pixelFormat =
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format));
            video.pixelFormat = pixelFormat != nullptr ? pixelFormat : "";
            video.width = parameters->width;
            video.height = parameters->height;
            video.timeBaseNumerator = stream->time_base.num;
            video.timeBaseDenominator = stream->time_base.den;
            video.frameRateNumerator = stream->avg_frame_rate.num;
            video.frameRateDenominator = stream->avg_frame_rate.den;
            video.streamDuration = stream->duration == AV_NOPTS_VALUE ? -1 : stream->duration;
            video.containerDurationMicroseconds =
                container->duration == AV_NOPTS_VALUE ? -1 : container->duration;
            video.sampleAspectNumerator = parameters->sample_aspect_ratio.num;
            video.sampleAspectDenominator = parameters->sample_aspect_ratio.den;
            video.progressive = parameters->field_order == AV_FIELD_PROGRESSIVE;
            video.signalsBt601 = parameters->color_space == AVCOL_SPC_SMPTE170M ||
                                 parameters->color_space == AVCOL_SPC_BT470BG;
            video.signalsLimitedRange = parameters->color_range == AVCOL_RANGE_MPEG;
        }
    }
    while (video.opened && av_read_frame(container, packet) >= 0) {
        if (packet->stream_index == streamIndex) {
            video.packetBytes += packet->size;
            if (packet->flags & AV_PKT_FLAG_KEY) {
                ++video.keyPackets;
                video.keyPacketPts.push_back(packet->pts);
            }
            if (avcodec_send_packet(decoder, packet) == 0) Receive(decoder, frame, keepPictures, &video);
        }
        av_packet_unref(packet);
    }
    if (video.opened && avcodec_send_packet(decoder, nullptr) == 0) {
        Receive(decoder, frame, keepPictures, &video);
    }
    std::sort(video.keyPacketPts.begin(), video.keyPacketPts.end());

    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&container);
    return video;
}

}  // namespace compattest

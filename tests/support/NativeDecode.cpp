// Decoding with libavformat and libavcodec, planes copied as the decoder gives them.
#include "tests/support/NativeDecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace testsupport {

namespace {

void KeepPicture(const AVFrame* frame, NativeVideo* video) {
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    NativePicture picture;
    const bool packed =
        descriptor->nb_components >= 3 && !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR);
    const int planes = packed ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        const bool chroma = p > 0 && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
        const int rows =
            chroma ? AV_CEIL_RSHIFT(frame->height, descriptor->log2_chroma_h) : frame->height;
        const int columns =
            chroma ? AV_CEIL_RSHIFT(frame->width, descriptor->log2_chroma_w) : frame->width;
        const int rowBytes = packed ? columns * 4 : columns;
        picture.strides[p] = rowBytes;
        picture.planes[p].resize(static_cast<std::size_t>(rowBytes) * rows);
        for (int row = 0; row < rows; ++row) {
            std::memcpy(picture.planes[p].data() + static_cast<std::size_t>(row) * rowBytes,
                        frame->data[p] + static_cast<std::ptrdiff_t>(row) * frame->linesize[p],
                        rowBytes);
        }
    }
    video->pixelFormat = descriptor->name;
    video->pictures.push_back(std::move(picture));
}

std::uint8_t Clamped(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

void NativeVideo::RgbAt(std::size_t index, int x, int y, std::uint8_t rgb[3]) const {
    const NativePicture& picture = pictures[index];
    if (pixelFormat == "gbrp") {
        rgb[0] = picture.planes[2][static_cast<std::size_t>(y) * picture.strides[2] + x];
        rgb[1] = picture.planes[0][static_cast<std::size_t>(y) * picture.strides[0] + x];
        rgb[2] = picture.planes[1][static_cast<std::size_t>(y) * picture.strides[1] + x];
    } else {  // bgr0 (or bgra): B, G, R, X
        const std::uint8_t* pixel =
            &picture.planes[0][static_cast<std::size_t>(y) * picture.strides[0] + 4 * x];
        rgb[0] = pixel[2];
        rgb[1] = pixel[1];
        rgb[2] = pixel[0];
    }
}

void NativeVideo::RgbOfYuvAt(std::size_t index, int x, int y, std::uint8_t rgb[3]) const {
    const NativePicture& picture = pictures[index];
    const bool half = pixelFormat == "yuv420p";
    const int cx = half ? x / 2 : x;
    const int cy = half ? y / 2 : y;
    const double luma =
        picture.planes[0][static_cast<std::size_t>(y) * picture.strides[0] + x] - 16.0;
    const double u =
        picture.planes[1][static_cast<std::size_t>(cy) * picture.strides[1] + cx] - 128.0;
    const double v =
        picture.planes[2][static_cast<std::size_t>(cy) * picture.strides[2] + cx] - 128.0;
    rgb[0] = Clamped(1.164 * luma + 1.596 * v);
    rgb[1] = Clamped(1.164 * luma - 0.392 * u - 0.813 * v);
    rgb[2] = Clamped(1.164 * luma + 2.017 * u);
}

NativeVideo DecodeNative(const std::string& path) {
    NativeVideo video;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return video;
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return video;
    }
    const int streamIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec =
        streamIndex >= 0 ? avcodec_find_decoder(input->streams[streamIndex]->codecpar->codec_id)
                         : nullptr;
    AVCodecContext* decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder == nullptr ||
        avcodec_parameters_to_context(decoder, input->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return video;
    }
    video.opened = true;
    video.codecName = avcodec_get_name(decoder->codec_id);
    video.width = decoder->width;
    video.height = decoder->height;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            KeepPicture(frame, &video);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == streamIndex) {
            avcodec_send_packet(decoder, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return video;
}

}  // namespace testsupport

// Reading a recording back: demux every packet, decode every picture.
#include "support/VideoReadBack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>

namespace robustness {
namespace {

std::uint64_t Fnv1a(const std::uint8_t* data, int size) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

// Counts the pictures the decoder hands out until it asks for more input or has ended.
int ReceivePictures(AVCodecContext* decoder, AVFrame* picture) {
    int pictures = 0;
    while (avcodec_receive_frame(decoder, picture) == 0) {
        ++pictures;
        av_frame_unref(picture);
    }
    return pictures;
}

}  // namespace

std::vector<std::int64_t> VideoReadBack::FrameNumbers(int fps, std::int64_t origin) const {
    std::vector<std::int64_t> numbers;
    for (const ReadPacket& packet : packets) {
        // Frame n is at n * den / (num * fps) ticks; rounded to the nearest tick it is off by at
        // most half a tick: |pts * num * fps - n * den| <= num * fps / 2.
        const std::int64_t scaled = (packet.pts - origin) * timeBaseNumerator * fps;
        const std::int64_t nearest = (scaled + timeBaseDenominator / 2) / timeBaseDenominator;
        const std::int64_t error = scaled - nearest * timeBaseDenominator;
        const bool onTime = 2 * (error < 0 ? -error : error) <= std::int64_t{timeBaseNumerator} * fps;
        numbers.push_back(scaled >= 0 && onTime ? nearest : -1);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

VideoReadBack ReadVideo(const std::string& path, ReadOptions options) {
    av_log_set_level(AV_LOG_QUIET);  // cut-off files are expected to make the demuxer complain
    VideoReadBack result;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    int videoIndex = -1;

    format = avformat_alloc_context();
    if (options.streamed) format->flags |= AVFMT_FLAG_IGNIDX;
    if (avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr) == 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                videoIndex = static_cast<int>(i);
                break;
            }
        }
    }
    if (videoIndex >= 0) {
        const AVStream* stream = format->streams[videoIndex];
        result.opened = true;
        result.codecName = avcodec_get_name(stream->codecpar->codec_id);
        result.width = stream->codecpar->width;
        result.height = stream->codecpar->height;
        result.timeBaseNumerator = stream->time_base.num;
        result.timeBaseDenominator = stream->time_base.den;
        result.averageFrameRateNumerator = stream->avg_frame_rate.num;
        result.averageFrameRateDenominator = stream->avg_frame_rate.den;
        result.streamDuration = stream->duration == AV_NOPTS_VALUE ? -1 : stream->duration;
        result.declaredFrameCount = stream->nb_frames;
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (options.decode && codec != nullptr) {
            decoder = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(decoder, stream->codecpar);
            decoder->thread_count = 1;
            if (avcodec_open2(decoder, codec, nullptr) < 0) avcodec_free_context(&decoder);
        }
        while (av_read_frame(format, packet) == 0) {
            if (packet->stream_index == videoIndex) {
                ReadPacket read;
                read.pts = packet->pts;
                read.dts = packet->dts;
                read.duration = packet->duration;
                read.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                read.contentHash = Fnv1a(packet->data, packet->size);
                if (packet->pos >= 0) read.endOffset = packet->pos + packet->size;
                result.packets.push_back(read);
                if (decoder != nullptr && avcodec_send_packet(decoder, packet) == 0) {
                    result.decodedFrames += ReceivePictures(decoder, picture);
                }
            }
            av_packet_unref(packet);
        }
        if (decoder != nullptr && avcodec_send_packet(decoder, nullptr) == 0) {
            result.decodedFrames += ReceivePictures(decoder, picture);
        }
    }

    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    av_frame_free(&picture);
    av_packet_free(&packet);
    return result;
}

}  // namespace robustness

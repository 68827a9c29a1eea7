// Reading a recording back: demux every packet, decode every picture.
#include "tests/support/VideoReadBack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testsupport {
namespace {

std::uint64_t Fnv1a(const std::uint8_t* data, int size) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

void CopyPlane(const AVFrame* frame, int plane, int width, int height,
               std::vector<std::uint8_t>* out) {
    out->resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        std::memcpy(out->data() + static_cast<std::size_t>(row) * width,
                    frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane],
                    static_cast<std::size_t>(width));
    }
}

// Takes the pictures the decoder hands out until it asks for more input or has ended.
void ReceivePictures(AVCodecContext* decoder, AVFrame* frame, bool keepPlanes,
                     VideoReadBack* video) {
    while (avcodec_receive_frame(decoder, frame) == 0) {
        if (video->pictures.empty()) {
            video->streamColours = ColourDescription{frame->color_primaries, frame->color_trc,
                                                     frame->colorspace, frame->color_range};
        }
        DecodedPicture picture;
        picture.pts = frame->best_effort_timestamp;
        if (keepPlanes && frame->format == AV_PIX_FMT_YUV420P) {
            CopyPlane(frame, 0, frame->width, frame->height, &picture.y);
            CopyPlane(frame, 1, frame->width / 2, frame->height / 2, &picture.u);
            CopyPlane(frame, 2, frame->width / 2, frame->height / 2, &picture.v);
        }
        video->pictures.push_back(std::move(picture));
        av_frame_unref(frame);
    }
}

// The stream's description as the container (and, after probing, the stream itself) gives it.
void Describe(const AVFormatContext* format, const AVStream* stream, VideoReadBack* video) {
    const AVCodecParameters* parameters = stream->codecpar;
    video->opened = true;
    video->codecName = avcodec_get_name(parameters->codec_id);
    video->width = parameters->width;
    video->height = parameters->height;
    video->timeBaseNumerator = stream->time_base.num;
    video->timeBaseDenominator = stream->time_base.den;
    video->averageFrameRateNumerator = stream->avg_frame_rate.num;
    video->averageFrameRateDenominator = stream->avg_frame_rate.den;
    video->guessedFrameRateNumerator = stream->r_frame_rate.num;
    video->guessedFrameRateDenominator = stream->r_frame_rate.den;
    video->streamDuration = stream->duration == AV_NOPTS_VALUE ? -1 : stream->duration;
    video->declaredFrameCount = stream->nb_frames;
    video->defaultTrack = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
    video->startTimeSeconds =
        stream->start_time == AV_NOPTS_VALUE ? -1 : stream->start_time * av_q2d(stream->time_base);

    const char* pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format));
    video->pixelFormat = pixelFormat != nullptr ? pixelFormat : "";
    video->containerDurationMicroseconds =
        format->duration == AV_NOPTS_VALUE ? -1 : format->duration;
    video->sampleAspectNumerator = parameters->sample_aspect_ratio.num;
    video->sampleAspectDenominator = parameters->sample_aspect_ratio.den;
    video->progressive = parameters->field_order == AV_FIELD_PROGRESSIVE;
    video->signalsBt601 = parameters->color_space == AVCOL_SPC_SMPTE170M ||
                          parameters->color_space == AVCOL_SPC_BT470BG;
    video->signalsLimitedRange = parameters->color_range == AVCOL_RANGE_MPEG;
    video->containerColours = ColourDescription{parameters->color_primaries, parameters->color_trc,
                                                parameters->color_space, parameters->color_range};
}

}  // namespace

ReadOptions ReadOptions::Probed() {
    ReadOptions options;
    options.probe = true;
    return options;
}

ReadOptions ReadOptions::ProbedWithPlanes() {
    ReadOptions options = Probed();
    options.keepPlanes = true;
    return options;
}

std::int64_t VideoReadBack::PacketBytes() const {
    std::int64_t bytes = 0;
    for (const ReadPacket& packet : packets) bytes += packet.bytes;
    return bytes;
}

int VideoReadBack::KeyPackets() const {
    return static_cast<int>(std::count_if(
        packets.begin(), packets.end(), [](const ReadPacket& packet) { return packet.keyframe; }));
}

std::vector<std::int64_t> VideoReadBack::KeyPacketPts() const {
    std::vector<std::int64_t> times;
    for (const ReadPacket& packet : packets) {
        if (packet.keyframe) times.push_back(packet.pts);
    }
    std::sort(times.begin(), times.end());
    return times;
}

std::vector<std::int64_t> VideoReadBack::FrameNumbers(int fps, std::int64_t origin) const {
    std::vector<std::int64_t> numbers;
    for (const ReadPacket& packet : packets) {
        // Frame n is at n * den / (num * fps) ticks; rounded to the nearest tick it is off by at
        // most half a tick: |pts * num * fps - n * den| <= num * fps / 2.
        const std::int64_t scaled = (packet.pts - origin) * timeBaseNumerator * fps;
        const std::int64_t nearest = (scaled + timeBaseDenominator / 2) / timeBaseDenominator;
        const std::int64_t error = scaled - nearest * timeBaseDenominator;
        const bool onTime =
            2 * (error < 0 ? -error : error) <= std::int64_t{timeBaseNumerator} * fps;
        numbers.push_back(scaled >= 0 && onTime ? nearest : -1);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool VideoReadBack::PictureIsAtFrame(std::size_t index, std::int64_t frameNumber, int fps) const {
    return pictures[index].pts * timeBaseNumerator * fps == frameNumber * timeBaseDenominator;
}

Rgb VideoReadBack::ColourAt(std::size_t index, int x, int y, int size) const {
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

double VideoReadBack::LumaOf(std::size_t index, int left, int top, int right, int bottom) const {
    const DecodedPicture& picture = pictures[index];
    double sum = 0;
    for (int row = top; row < bottom; ++row) {
        for (int column = left; column < right; ++column) {
            sum += picture.y[static_cast<std::size_t>(row) * width + column];
        }
    }
    return sum / ((right - left) * (bottom - top));
}

VideoReadBack ReadVideo(const std::string& path, ReadOptions options) {
    // Cut-off files are expected to make the demuxer complain; the process's own level is back
    // once the file is read.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);

    VideoReadBack video;
    AVFormatContext* format = avformat_alloc_context();
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int videoIndex = -1;

    if (format != nullptr && options.streamed) format->flags |= AVFMT_FLAG_IGNIDX;
    if (format != nullptr && packet != nullptr && frame != nullptr &&
        avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr) == 0 &&
        (!options.probe || avformat_find_stream_info(format, nullptr) >= 0)) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                videoIndex = static_cast<int>(i);
                break;
            }
        }
    }
    if (videoIndex >= 0) {
        const AVStream* stream = format->streams[videoIndex];
        Describe(format, stream, &video);
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (options.decode && codec != nullptr) {
            decoder = avcodec_alloc_context3(codec);
            if (decoder != nullptr) {
                // One thread: no frame threads holding pictures back until the drain.
                decoder->thread_count = 1;
                const bool described =
                    avcodec_parameters_to_context(decoder, stream->codecpar) >= 0;
                // The pictures' colours from the stream alone (streamColours).
                decoder->color_primaries = AVCOL_PRI_UNSPECIFIED;
                decoder->color_trc = AVCOL_TRC_UNSPECIFIED;
                decoder->colorspace = AVCOL_SPC_UNSPECIFIED;
                decoder->color_range = AVCOL_RANGE_UNSPECIFIED;
                if (!described || avcodec_open2(decoder, codec, nullptr) < 0) {
                    avcodec_free_context(&decoder);
                }
            }
        }
        while (av_read_frame(format, packet) == 0) {
            if (packet->stream_index == videoIndex) {
                ReadPacket read;
                read.pts = packet->pts;
                read.dts = packet->dts;
                read.duration = packet->duration;
                read.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                read.bytes = packet->size;
                read.contentHash = Fnv1a(packet->data, packet->size);
                if (packet->pos >= 0) read.endOffset = packet->pos + packet->size;
                video.packets.push_back(read);
                if (decoder != nullptr && avcodec_send_packet(decoder, packet) == 0) {
                    ReceivePictures(decoder, frame, options.keepPlanes, &video);
                }
            }
            av_packet_unref(packet);
        }
        if (decoder != nullptr && avcodec_send_packet(decoder, nullptr) == 0) {
            ReceivePictures(decoder, frame, options.keepPlanes, &video);
        }
    }

    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_log_set_level(logLevel);
    return video;
}

int FramesFfprobeReads(const std::string& path) {
    const std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                path + "' 2>/dev/null";
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr) return -1;
    int frames = -1;
    if (std::fscanf(probe, "%d", &frames) != 1) frames = -1;
    pclose(probe);
    return frames;
}

}  // namespace testsupport

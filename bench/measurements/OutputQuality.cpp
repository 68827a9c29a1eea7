// Decoding a recording back: its frames, bit rates, x264 options and SSIM against the source.
#include "bench/measurements/OutputQuality.h"

#include "bench/measurements/LumaSsim.h"
#include "bench/measurements/SceneFrames.h"
#include "bench/runs/ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

namespace bench {

namespace {

void SetError(QualityMeasurement& measurement, const std::string& text) {
    std::snprintf(measurement.error, sizeof measurement.error, "%s", text.c_str());
}

std::string AverrorText(const std::string& step, int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averror, text, sizeof text);
    return step + ": " + text;
}

// Decoding state for one file; frees everything it opened on every path.
class Decoding {
public:
    ~Decoding() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&container);
    }

    AVFormatContext* container = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
};

class FrameComparer {
public:
    FrameComparer(const QualityPlan& plan, long expectedFrames)
        : plan(plan),
          scene(plan.pool ? plan.pool->Scene()
                          : SceneFrames(plan.width, plan.height, plan.cycleLength, plan.content)),
          sourceLuma(std::size_t(plan.width) * std::size_t(plan.height)),
          sampleStep(std::max(1L, expectedFrames / std::max(1, plan.ssimSamples))) {}

    // Compares decoded frame `index` when it is one of the samples. Returns false with `error`
    // set when the frame cannot be compared.
    bool Consider(long index, const AVFrame* frame, std::string& error) {
        if (index % sampleStep != 0 || comparedFrames >= plan.ssimSamples) return true;
        if (frame->width != plan.width || frame->height != plan.height) {
            error = "decoded frame of " + std::to_string(frame->width) + "x" +
                    std::to_string(frame->height);
            return false;
        }
        if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
            const char* formatName = av_get_pix_fmt_name(AVPixelFormat(frame->format));
            error = std::string("decoded frames are ") +
                    (formatName ? formatName : "of an unknown format");
            return false;
        }
        if (plan.pool) {
            LumaOfPoolFrame(plan.pool->Frame(index));
        } else {
            scene.DrawTopDownLuma(int(index % plan.cycleLength), sourceLuma.data());
        }
        ssimTotal += LumaSsim(sourceLuma.data(), plan.width, frame->data[0], frame->linesize[0],
                              plan.width, plan.height);
        ++comparedFrames;
        return true;
    }

    int ComparedFrames() const { return comparedFrames; }
    double MeanSsim() const { return comparedFrames ? ssimTotal / comparedFrames : 0; }

private:
    // The luma of a bottom-up RGB32 frame, top row first, as DrawTopDownLuma gives it.
    void LumaOfPoolFrame(const uint32_t* pixels) {
        for (int pictureRow = 0; pictureRow < plan.height; ++pictureRow) {
            const uint32_t* memoryRow =
                pixels + std::size_t(plan.height - 1 - pictureRow) * plan.width;
            uint8_t* lumaRow = sourceLuma.data() + std::size_t(pictureRow) * plan.width;
            for (int x = 0; x < plan.width; ++x) {
                const uint32_t pixel = memoryRow[x];
                lumaRow[x] = Bt601LimitedLuma(int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF),
                                              int(pixel & 0xFF));
            }
        }
    }

    const QualityPlan& plan;
    SceneFrames scene;
    std::vector<uint8_t> sourceLuma;
    long sampleStep;
    int comparedFrames = 0;
    double ssimTotal = 0;
};

long FileBytes(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return 0;
    return long(status.st_size);
}

}  // namespace

std::string X264OptionsOf(const std::string& path) {
    // libx264 puts its text in the first access unit, near the start of any container but the
    // MP4 family's ordinary files, where the index may come first: a few megabytes suffice.
    std::ifstream file(path, std::ios::binary);
    std::string head(8u << 20, '\0');
    file.read(&head[0], std::streamsize(head.size()));
    head.resize(std::size_t(file.gcount()));
    const std::size_t banner = head.find("x264 - core ");
    if (banner == std::string::npos) return "";
    const std::size_t options = head.find("options: ", banner);
    if (options == std::string::npos) return "";
    const std::size_t start = options + std::strlen("options: ");
    const std::size_t end = head.find('\0', start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

QualityMeasurement MeasureQuality(const QualityPlan& plan) {
    QualityMeasurement measurement;
    Decoding decoding;
    int result = avformat_open_input(&decoding.container, plan.path.c_str(), nullptr, nullptr);
    if (result < 0) {
        SetError(measurement, AverrorText("opening " + plan.path, result));
        return measurement;
    }
    result = avformat_find_stream_info(decoding.container, nullptr);
    if (result < 0) {
        SetError(measurement, AverrorText("reading the stream", result));
        return measurement;
    }
    const AVCodec* codec = nullptr;
    decoding.streamIndex =
        av_find_best_stream(decoding.container, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (decoding.streamIndex < 0 || !codec) {
        SetError(measurement, "no video stream with a decoder");
        return measurement;
    }
    std::snprintf(measurement.codec, sizeof measurement.codec, "%s", codec->name);
    AVStream* stream = decoding.container->streams[decoding.streamIndex];
    long expectedFrames = plan.expectedFrames > 0 ? plan.expectedFrames
                          : stream->nb_frames > 0 ? long(stream->nb_frames)
                                                  : 1;

    decoding.decoder = avcodec_alloc_context3(codec);
    decoding.packet = av_packet_alloc();
    decoding.frame = av_frame_alloc();
    if (!decoding.decoder || !decoding.packet || !decoding.frame) {
        SetError(measurement, "out of memory");
        return measurement;
    }
    result = avcodec_parameters_to_context(decoding.decoder, stream->codecpar);
    if (result >= 0) result = avcodec_open2(decoding.decoder, codec, nullptr);
    if (result < 0) {
        SetError(measurement, AverrorText("opening the decoder", result));
        return measurement;
    }

    FrameComparer comparer(plan, expectedFrames);
    std::string compareError;
    // Receives every frame the decoder has ready; false on a decoding or comparing failure.
    auto receiveFrames = [&]() {
        for (;;) {
            int received = avcodec_receive_frame(decoding.decoder, decoding.frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
            if (received < 0) {
                compareError = AverrorText("decoding", received);
                return false;
            }
            if (measurement.decodedFrames == 0) {
                measurement.width = decoding.frame->width;
                measurement.height = decoding.frame->height;
            }
            bool compared =
                comparer.Consider(measurement.decodedFrames, decoding.frame, compareError);
            ++measurement.decodedFrames;
            av_frame_unref(decoding.frame);
            if (!compared) return false;
        }
    };

    const std::int64_t startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    long settledBytes = 0;
    bool ok = true;
    while (ok && (result = av_read_frame(decoding.container, decoding.packet)) >= 0) {
        if (decoding.packet->stream_index == decoding.streamIndex) {
            if (decoding.packet->pts != AV_NOPTS_VALUE &&
                double(decoding.packet->pts - startTime) * av_q2d(stream->time_base) >=
                    kSettlingSeconds - 1e-9) {
                settledBytes += decoding.packet->size;
            }
            int sent = avcodec_send_packet(decoding.decoder, decoding.packet);
            if (sent < 0) {
                compareError = AverrorText("decoding", sent);
                ok = false;
            }
        }
        av_packet_unref(decoding.packet);
        if (ok) ok = receiveFrames();
    }
    if (ok && result != AVERROR_EOF) {
        compareError = AverrorText("reading packets", result);
        ok = false;
    }
    if (ok) {
        avcodec_send_packet(decoding.decoder, nullptr);  // drain the frames still held back
        ok = receiveFrames();
    }
    if (!ok) {
        SetError(measurement, compareError);
        return measurement;
    }

    measurement.fileBytes = FileBytes(plan.path);
    if (measurement.decodedFrames > 0 && plan.fps > 0) {
        double seconds = double(measurement.decodedFrames) / plan.fps;
        measurement.bitRateKbps = double(measurement.fileBytes) * 8 / seconds / 1000;
        if (seconds > kSettlingSeconds) {
            measurement.settledBitRateKbps =
                double(settledBytes) * 8 / (seconds - kSettlingSeconds) / 1000;
        }
    }
    measurement.ssim = comparer.MeanSsim();
    measurement.ssimFrames = comparer.ComparedFrames();
    std::snprintf(measurement.encoderOptions, sizeof measurement.encoderOptions, "%s",
                  X264OptionsOf(plan.path).c_str());
    measurement.succeeded = true;
    return measurement;
}

QualityMeasurement MeasureQualityInChild(const QualityPlan& plan) {
    QualityMeasurement measurement;
    long peakResidentKb = 0;
    std::string failure;
    std::function<QualityMeasurement()> work = [&plan]() { return MeasureQuality(plan); };
    if (!RunInChildProcess(work, measurement, peakResidentKb, failure)) {
        measurement = QualityMeasurement();
        SetError(measurement, "the quality check's process failed: " + failure);
    }
    return measurement;
}

}  // namespace bench

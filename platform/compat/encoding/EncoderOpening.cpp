// Opening the encoder of a stream: the choice of encoder, its speed, its quality or rate
// control, its key frames and threads (within the system's limits: EncoderLimits.h), and the
// codes of its failures.
#include "platform/compat/encoding/EncoderOpening.h"

#include "platform/compat/encoding/ColourConversion.h"
#include "platform/compat/encoding/EncoderLimits.h"
#include "platform/compat/encoding/EncoderParameters.h"
#include "platform/compat/encoding/PacketTimes.h"
#include "platform/compat/media/ResultCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace compat {

namespace {

constexpr const char* kPreferredEncoder = "libx264";
constexpr int kRateBufferSeconds = 2;  // the rate buffer holds this much at the average rate
constexpr int kKeyFrameSeconds = 2;    // longest stretch between two key frames

// How far the encoder's own messages are moved down FFmpeg's log levels: from a fatal error
// (AV_LOG_FATAL, 8) to beyond the most detailed level (AV_LOG_TRACE, 56), so that no log level
// a host may set shows them. FFmpeg's log keeps a level in its low byte (the bits above it
// colour the line): every level plus the offset stays within it.
constexpr int kEncoderLogLevelOffset = 192;
static_assert(AV_LOG_FATAL + kEncoderLogLevelOffset > AV_LOG_TRACE &&
                  AV_LOG_TRACE + kEncoderLogLevelOffset <= 0xff,
              "the encoder's levels stay levels, below every level shown");

// The frames of a second at `format`'s rate, rounded down.
std::uint32_t WholeFramesPerSecond(const VideoFormat& format) {
    return format.frameRateDenominator != 0
               ? format.frameRateNumerator / format.frameRateDenominator
               : 0;
}

// The frame threads to open libx264 with for `format` where `threads` would be chosen (0: its
// own choice), held so that the frames in flight stay within a second of the rate
// (MostX264FrameThreads): a kill while the host pauses loses no more. On one thread libx264
// starts none.
int X264ThreadsInFlightBound(const VideoFormat& format, bool reordering, int threads) {
    const X264Settings& measured = X264SettingsFor(format.width, format.height);
    const X264Settings settings = format.speed != 0 ? X264SettingsOfSpeed(format.speed) : measured;
    const std::uint32_t framesPerSecond = WholeFramesPerSecond(format);
    const int most =
        MostX264FrameThreads(settings, X264BFrames(settings, reordering), framesPerSecond);
    // libx264's own choice is also held to two rows of 16 pixels a thread.
    const int rowsOf16 = static_cast<int>((format.height + 15) / 16);
    const int chosen =
        threads != 0 ? threads : std::min(AutomaticX264Threads(), std::max(1, rowsOf16 / 2));
    return chosen <= most ? threads : most;
}

// libx264's constant rate factor for a quality level of 0 (smallest) to 100 (best, lossless).
double ConstantRateFactor(UINT32 quality) { return 51.0 * (100.0 - quality) / 100.0; }

// The constant quality level of libaom and libvpx (0 best to 63) for a quality level.
int QualityLevel63(UINT32 quality) { return static_cast<int>((63 * (100 - quality) + 50) / 100); }

static_assert(static_cast<int>(VideoCodec::Hevc) == 1 && static_cast<int>(VideoCodec::Av1) == 2 &&
                  static_cast<int>(VideoCodec::Vp9) == 3,
              "the codes of DefaultSpeedOfCodec");

// The encoder of a stream and the pictures it is given.
struct StreamEncoder {
    const char* name;  // libavcodec's
    AVPixelFormat pictures;
    bool rgb;  // the pictures are RGB (lossless recording of RGB frames)
};

// The encoder for `format`, the sink writer's converted frames (VideoFormat.h: I420, I444 or,
// for lossless RGB, Bgrx). AV1 is libaom's: it records 4:4:4 and lossless as well, and logs
// through libavcodec (SVT-AV1 takes 4:2:0 only and writes its own log to standard error).
StreamEncoder EncoderFor(const VideoFormat& format) {
    const bool rgb = format.layout == FrameLayout::Bgrx;
    const AVPixelFormat yuv =
        format.layout == FrameLayout::I444 ? AV_PIX_FMT_YUV444P : kConvertedPixelFormat;
    switch (format.codec) {
    case VideoCodec::Hevc: return {"libx265", rgb ? AV_PIX_FMT_GBRP : yuv, rgb};
    case VideoCodec::Av1: return {"libaom-av1", rgb ? AV_PIX_FMT_GBRP : yuv, rgb};
    case VideoCodec::Vp9: return {"libvpx-vp9", rgb ? AV_PIX_FMT_GBRP : yuv, rgb};
    case VideoCodec::Ffv1: return {"ffv1", rgb ? AV_PIX_FMT_BGR0 : yuv, rgb};
    default:
        return rgb ? StreamEncoder{"libx264rgb", AV_PIX_FMT_BGR0, true}
                   : StreamEncoder{kPreferredEncoder, yuv, false};
    }
}

// Whether `format` is recorded as the three functions record: H.264 4:2:0, not lossless, which
// any H.264 encoder of this FFmpeg may take when libx264 is missing.
bool IsPlainH264(const VideoFormat& format) {
    return format.codec == VideoCodec::H264 && format.layout == FrameLayout::I420 &&
           !format.lossless;
}

bool IsX264(const AVCodec* codec) {
    return std::strcmp(codec->name, kPreferredEncoder) == 0 ||
           std::strcmp(codec->name, "libx264rgb") == 0;
}

// The colours the stream signals, as the pictures carry them and the container states them.
void DescribeColours(const AVCodec* codec, bool rgb, AVCodecContext* context) {
    context->colorspace = rgb ? kRgbColourMatrix : kConvertedColourMatrix;
    context->color_range = rgb ? kRgbColourRange : kConvertedColourRange;
    const bool av1Rgb = rgb && codec->id == AV_CODEC_ID_AV1;
    context->color_primaries = av1Rgb ? kAv1RgbColourPrimaries : kConvertedColourPrimaries;
    context->color_trc = av1Rgb ? kAv1RgbColourTransfer : kConvertedColourTransfer;
}

// The speed's settings of each encoder besides libx264 (whose default is X264SettingsFor), set
// on an encoder opened without a rate control of its own (the caller's settings come before):
// the preset or usage, lossless recording, key frames exactly every interval when one is set;
// libx265's threads when they are held to fewer than its own choice.
void SetCodecSpeedAndModes(AVCodecContext* context, const VideoFormat& format,
                           const EncoderThreadCounts& threads) {
    const char* name = context->codec->name;
    void* options = context->priv_data;
    const UINT32 speed = format.speed != 0 ? format.speed
                                           : DefaultSpeedOfCodec(static_cast<int>(format.codec),
                                                                 format.width, format.height);
    const bool exactKeyFrames = format.keyFrameInterval != 0;
    const std::uint32_t framesPerSecond = WholeFramesPerSecond(format);
    if (std::strcmp(name, "libx265") == 0) {
        av_opt_set(options, "preset", PresetOfSpeed(speed), 0);
        // libx265 writes its own log to standard error unless told not to.
        std::string parameters = "log-level=none";
        if (format.lossless) parameters += ":lossless=1";
        if (exactKeyFrames) parameters += ":scenecut=0";
        // At a low rate its frames in flight are held to a second of them (X265DelayWithin), on
        // one frame thread.
        const X265Delay delay = X265DelayWithin(framesPerSecond);
        if (delay.lookahead != 0) {
            parameters += ":frame-threads=1:rc-lookahead=" + std::to_string(delay.lookahead) +
                          ":bframes=" + std::to_string(delay.bFrames);
        } else if (threads.frameThreads != 0) {
            parameters += ":frame-threads=" + std::to_string(threads.frameThreads);
        }
        if (threads.poolThreads >= 0) {
            parameters +=
                ":pools=" + (threads.poolThreads == 0 ? std::string("none")
                                                      : std::to_string(threads.poolThreads));
        }
        av_opt_set(options, "x265-params", parameters.c_str(), 0);
    } else if (std::strcmp(name, "libaom-av1") == 0) {
        AomSpeed aom = AomSpeedOf(speed);
        // Measured with libaom 3.6: in real time above cpu-used 6 its lossless mode changes
        // pixels of the frames predicted from others; 6 keeps every one.
        if (format.lossless && aom.realtime)
            aom.cpuUsed = std::min(aom.cpuUsed, kLosslessAomRealtimeCpuUsed);
        av_opt_set(options, "usage", aom.realtime ? "realtime" : "good", 0);
        av_opt_set_int(options, "cpu-used", aom.cpuUsed, 0);
        av_opt_set_int(options, "row-mt", 1, 0);
        if (format.lossless) av_opt_set(options, "aom-params", "lossless=1", 0);
        // At most a second of the rate's frames in flight (the real-time usage holds none).
        const int lag = LagInFramesWithin(kAomGoodLagInFrames, framesPerSecond);
        if (!aom.realtime && lag >= 0) av_opt_set_int(options, "lag-in-frames", lag, 0);
    } else if (std::strcmp(name, "libvpx-vp9") == 0) {
        const VpxSpeed vpx = VpxSpeedOf(speed);
        av_opt_set(options, "deadline", vpx.realtime ? "realtime" : "good", 0);
        av_opt_set_int(options, "cpu-used", vpx.cpuUsed, 0);
        av_opt_set_int(options, "row-mt", 1, 0);
        if (format.lossless) {
            av_opt_set_int(options, "lossless", 1, 0);
            // libvpx 1.12 in real time writes past its buffers in its own threads when a
            // lossless picture of noise is split into two or three tile columns (512 to 960
            // pixels wide, on two threads or more; ffmpeg's command line ends by SIGSEGV the
            // same way): lossless pictures are one tile column, the rows still shared among the
            // threads (row-mt).
            av_opt_set_int(options, "tile-columns", 0, 0);
        }
        // In real time (live) no frame is held for look-ahead: each frame's packet comes out
        // as it is encoded, so a kill loses none to the encoder and the close drains nothing.
        // The good-quality deadline keeps libvpx's own lag, at most a second of the rate's.
        const int lag = VpxLagInFrames(vpx, framesPerSecond);
        if (lag >= 0) av_opt_set_int(options, "lag-in-frames", lag, 0);
    } else if (std::strcmp(name, "ffv1") == 0) {
        // Version 3: its slices carry check sums, and each frame is whole in itself.
        context->level = 3;
        av_opt_set_int(options, "slicecrc", 1, 0);
        context->gop_size = 1;
        // On one thread (OpenCodecWith).
    }
}

// Allocates and opens `codec` for `format` with `threads` (EncoderLimits.h); returns the open
// context or null, with the reason in *pResult.
AVCodecContext* OpenCodecWith(const AVCodec* codec, const VideoFormat& format, bool globalHeader,
                              bool reordering, const EncoderThreadCounts& threads,
                              HRESULT* pResult) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) {
        *pResult = E_OUTOFMEMORY;
        return nullptr;
    }
    // The encoder's messages (libx264's, which it logs through this context, and libavcodec's
    // about it) never reach the host's log: each failure is answered with a result code, and
    // libx264's statistics are of no use to a host. Only this context's messages are moved, so
    // a host that uses FFmpeg's log itself (PyAV, say) keeps its own callback and level.
    context->log_level_offset = kEncoderLogLevelOffset;
    // In lowest terms, which the checked rate's fit in an int (VideoFormat.h).
    AVRational frameRate = {1, 1};
    av_reduce(&frameRate.num, &frameRate.den, format.frameRateNumerator,
              format.frameRateDenominator, INT32_MAX);
    const StreamEncoder chosen = EncoderFor(format);
    const bool x264 = IsX264(codec);
    context->width = static_cast<int>(format.width);
    context->height = static_cast<int>(format.height);
    context->pix_fmt = IsPlainH264(format) ? kConvertedPixelFormat : chosen.pictures;
    context->time_base = av_inv_q(frameRate);  // one tick per frame
    context->framerate = frameRate;
    if (std::strcmp(codec->name, "libaom-av1") == 0) {
        // libaom takes no tick longer than a second (its g_timebase): below one frame a second
        // a frame is several ticks, told to it as each frame's duration.
        int ticksPerFrame = 1;
        context->time_base = TickOfAtMostASecond(context->time_base, &ticksPerFrame);
        context->ticks_per_frame = ticksPerFrame;
    }
    context->sample_aspect_ratio = AVRational{1, 1};
    context->field_order = AV_FIELD_PROGRESSIVE;
    DescribeColours(codec, chosen.rgb, context);
    const bool quality63 =
        std::strcmp(codec->name, "libaom-av1") == 0 || std::strcmp(codec->name, "libvpx-vp9") == 0;
    if (format.lossless) {
        // No rate control: every pixel kept (libx264 at quantiser 0, the others' own lossless
        // mode, FFV1 by its nature).
        if (x264) av_opt_set_int(context->priv_data, "qp", 0, 0);
    } else if (format.rateControlMode == kRateControlQuality && quality63) {
        // libaom's and libvpx's constant quality level, 0 to 63, with no bit rate.
        av_opt_set_int(context->priv_data, "crf", QualityLevel63(format.quality), 0);
        context->bit_rate = 0;
    } else if (format.rateControlMode == kRateControlQuality) {
        // No bit rate and no rate buffer: the quality level alone decides (libx264's constant
        // rate factor, 0 lossless to 51; quality 100 to 0 maps onto it evenly).
        av_opt_set_double(context->priv_data, "crf", ConstantRateFactor(format.quality), 0);
    } else {
        context->bit_rate = format.averageBitRate;
        context->rc_max_rate = format.averageBitRate;
        context->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(
            INT32_MAX, std::int64_t{kRateBufferSeconds} * format.averageBitRate));
    }
    if (format.keyFrameInterval != 0) {
        // Exactly that many frames from one key frame to the next: none earlier at a change of
        // scene.
        context->gop_size = static_cast<int>(std::min<UINT32>(format.keyFrameInterval, INT32_MAX));
        context->keyint_min = context->gop_size;
        if (x264) av_opt_set_int(context->priv_data, "sc_threshold", 0, 0);
    } else {
        // Frames in two seconds, rounded down (at least one): no stretch without a key frame is
        // longer than that.
        const std::int64_t framesPerKeyInterval = std::int64_t{kKeyFrameSeconds} *
                                                  format.frameRateNumerator /
                                                  format.frameRateDenominator;
        context->gop_size = static_cast<int>(std::max<std::int64_t>(1, framesPerKeyInterval));
    }
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (x264 || IsPlainH264(format)) {
        // libx264's own settings (another H.264 encoder ignores them): the measured ones for
        // the size, or a speed's preset.
        const X264Settings& measured = X264SettingsFor(format.width, format.height);
        const X264Settings speedSettings = X264SettingsOfSpeed(format.speed);
        const X264Settings& settings = format.speed != 0 ? speedSettings : measured;
        // Without reordering every frame is decoded in the order shown.
        if (!reordering) {
            context->max_b_frames = 0;
        } else if (settings.bFrames >= 0) {
            context->max_b_frames = settings.bFrames;
        }
        // At a low rate, fewer frames looked ahead keep the frames in flight within a second
        // (X264LookaheadWithin).
        const int lookahead = X264LookaheadWithin(settings, X264BFrames(settings, reordering),
                                                  WholeFramesPerSecond(format));
        std::string parameters = settings.parameters;
        if (lookahead != settings.lookahead) {
            parameters += (parameters.empty() ? "rc-lookahead=" : ":rc-lookahead=") +
                          std::to_string(lookahead);
        }
        // The parameters go on top of the preset and of max_b_frames, and leave the number of
        // B-frames alone.
        av_opt_set(context->priv_data, "preset", settings.preset, 0);
        if (!parameters.empty())
            av_opt_set(context->priv_data, "x264-params", parameters.c_str(), 0);
    } else {
        SetCodecSpeedAndModes(context, format, threads);
    }
    // FFV1 on one thread: FFmpeg 5.1's FFV1 encoder has its slice threads clear the same bytes
    // of one of its blocks (a data race ThreadSanitizer shows). Measured on two processors at
    // 1920 x 1080: 19 frames per second on one thread, 32 on its slice threads.
    context->thread_count = std::strcmp(codec->name, "ffv1") == 0 ? 1 : threads.threads;
    if (x264) context->thread_count = X264ThreadsInFlightBound(format, reordering, threads.threads);

    const int opened = avcodec_open2(context, codec, nullptr);
    if (opened < 0) {
        *pResult = opened == AVERROR(ENOMEM) ? E_OUTOFMEMORY : MF_E_INVALIDMEDIATYPE;
        avcodec_free_context(&context);
        return nullptr;
    }
    *pResult = S_OK;
    return context;
}

// Opens `codec` for `format` as OpenCodecWith does, first making sure there is memory for it,
// and with no more threads than the system gives (EncoderLimits.h). libx264 answers any failure
// to open with one error: a failure for a format the sink writer has already checked is told
// apart by opening it again for a small picture, with the same threads (which then opens:
// memory was short for this size, or with fewer threads than its own choice, a thread was
// refused) and with one thread (which then opens: no thread could be started). (libx265 refuses
// some sizes the sink writer takes, such as 2 x 16384, with the same error: it is not asked
// again, its memory having been asked for first.)
AVCodecContext* OpenCodec(const AVCodec* codec, const VideoFormat& format, bool globalHeader,
                          bool reordering, HRESULT* pResult) {
    EncoderThreadCounts counts;
    *pResult = FitEncoderToSystem(codec->name, format, &counts);
    if (FAILED(*pResult)) return nullptr;
    AVCodecContext* context =
        OpenCodecWith(codec, format, globalHeader, reordering, counts, pResult);
    if (context != nullptr || *pResult != MF_E_INVALIDMEDIATYPE || !IsX264(codec)) return context;

    VideoFormat small = format;
    small.width = 64;
    small.height = 64;
    EncoderThreadCounts oneThread;
    oneThread.threads = 1;
    const bool threadsHeld = counts.threads != 0;
    HRESULT probe = S_OK;
    for (const bool fewest : {false, true}) {
        AVCodecContext* probed = OpenCodecWith(codec, small, globalHeader, reordering,
                                               fewest ? oneThread : counts, &probe);
        if (probed != nullptr) {
            avcodec_free_context(&probed);
            *pResult = fewest || threadsHeld ? ResultFromThreadCreation(EAGAIN) : E_OUTOFMEMORY;
            break;
        }
    }
    return nullptr;
}

// Whether `codec` is an H.264 encoder that takes the converted pictures.
bool IsUsableH264Encoder(const AVCodec* codec) {
    if (!av_codec_is_encoder(codec) || codec->id != AV_CODEC_ID_H264) return false;
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* pixelFormat = codec->pix_fmts; *pixelFormat != AV_PIX_FMT_NONE;
         ++pixelFormat) {
        if (*pixelFormat == kConvertedPixelFormat) return true;
    }
    return false;
}

}  // namespace

// The encoder reports every frame's statistics at the "info" level; a host's own log stays
// readable with errors only. A host that chose a level of its own keeps it.
void QuietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
}

HRESULT OpenStreamEncoder(const VideoFormat& format, bool globalHeader, bool reordering,
                          EncoderThreads& threads, AVCodecContext** ppEncoder) {
    AVCodecContext* encoder = nullptr;
    HRESULT hr = MF_E_TOPO_CODEC_NOT_FOUND;
    const StreamEncoder chosen = EncoderFor(format);
    if (const AVCodec* preferred = avcodec_find_encoder_by_name(chosen.name)) {
        // libx265 moves its pool's threads onto every processor of the NUMA node as they start
        // (EncoderThreads.h): they are put back while frames are sent.
        const bool keepThreads = std::strcmp(chosen.name, "libx265") == 0;
        if (keepThreads) threads.BeforeOpen();
        encoder = OpenCodec(preferred, format, globalHeader, reordering, &hr);
        if (keepThreads && encoder != nullptr) threads.AfterOpen();
    } else if (IsPlainH264(format)) {
        // Without libx264, the first H.264 encoder of this FFmpeg that opens for the format
        // (hardware encoders refuse when their device is absent). When none opens, there is no
        // encoder for the stream at all.
        void* iteration = nullptr;
        while (encoder == nullptr && hr != E_OUTOFMEMORY) {
            const AVCodec* codec = av_codec_iterate(&iteration);
            if (codec == nullptr) break;
            if (IsUsableH264Encoder(codec)) {
                encoder = OpenCodec(codec, format, globalHeader, reordering, &hr);
            }
        }
        if (encoder == nullptr && hr != E_OUTOFMEMORY) hr = MF_E_TOPO_CODEC_NOT_FOUND;
    }

    *ppEncoder = encoder;
    return hr;
}

HRESULT EncodingFailure(const AVCodecContext* encoder, int averror) {
    // libx264 fails an encoding call only when an allocation of its own fails: the frames it is
    // given were checked when it opened. FFmpeg reports that as an external library's error.
    const bool x264 = std::strcmp(encoder->codec->name, kPreferredEncoder) == 0;
    return averror == AVERROR_EXTERNAL && x264 ? E_OUTOFMEMORY : ResultFromAvError(averror);
}

}  // namespace compat

// The encoding pipeline: libyuv conversion, libavcodec encoding, libavformat muxing.
#include "platform/compat/encoding/EncodingPipeline.h"

#include "platform/compat/containers/mp4/CrashSafeMp4.h"
#include "platform/compat/containers/ContainerChoice.h"

#include "platform/compat/encoding/ColourConversion.h"
#include "platform/compat/encoding/EncoderParameters.h"
#include "platform/compat/media/ResultCodes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <limits.h>
#include <pthread.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>


extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace compat {

namespace {

constexpr const char* kPreferredEncoder = "libx264";
constexpr int kRateBufferSeconds = 2;   // the rate buffer holds this much at the average rate
constexpr int kKeyFrameSeconds = 2;     // longest stretch between two key frames
// The encoder's threads are put back on the encoding thread's processors after each of this many
// first frames, and after every this many frames from then on.
constexpr std::int64_t kFramesOfThreadStart = 64;

// The encoder reports every frame's statistics at the "info" level; a host's own log stays
// readable with errors only. A host that chose a level of its own keeps it.
void QuietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
}

// How far the encoder's own messages are moved down FFmpeg's log levels: from a fatal error
// (AV_LOG_FATAL, 8) to beyond the most detailed level (AV_LOG_TRACE, 56), so that no log level
// a host may set shows them. FFmpeg's log keeps a level in its low byte (the bits above it
// colour the line): every level plus the offset stays within it.
constexpr int kEncoderLogLevelOffset = 192;
static_assert(AV_LOG_FATAL + kEncoderLogLevelOffset > AV_LOG_TRACE && AV_LOG_TRACE + kEncoderLogLevelOffset <= 0xff,
              "the encoder's levels stay levels, below every level shown");

// AVI and FLV give a frame one time only (AVI none at all, FLV its decoding time as the time
// shown): frames shown in another order than decoded come out late or without a time there.
bool CarriesReorderedFrames(const char* muxerName) {
    return std::strcmp(muxerName, "avi") != 0 && std::strcmp(muxerName, "flv") != 0;
}

// A transport stream's decoder model needs every frame to arrive before its decoding time: the
// clock starts this far ahead of the first frame, as the FFmpeg command line's -muxdelay does.
constexpr int kTransportStreamDelayMicroseconds = 700000;

bool IsFlow(int averror) { return averror == AVERROR(EAGAIN) || averror == AVERROR_EOF; }

// The failure of an I/O step: its own result, or the error the file met while buffering.
HRESULT WriteResult(int averror, const AVIOContext* file) {
    if (averror < 0) return ResultFromAvError(averror);
    if (file != nullptr && file->error < 0) return ResultFromAvError(file->error);
    return S_OK;
}

// The frame threads libx264 chooses by itself: 3/2 x the processors this process may use.
int AutomaticX264Threads() {
    cpu_set_t processors;
    const int processorCount = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : 1;
    return std::max(1, processorCount * 3 / 2);
}

// The threads libx264 starts for `frameThreads` frame threads: none for one (it encodes on the
// caller's thread); else the frame threads, its lookahead thread, and beside it a pool of a
// sixth of the frame threads (at most 16) where that is more than one.
int X264ThreadsStarted(int frameThreads) {
    if (frameThreads <= 1) return 0;
    const int lookaheadHelpers = std::min(frameThreads / 6, 16);
    return frameThreads + 1 + (lookaheadHelpers > 1 ? lookaheadHelpers : 0);
}

struct ThreadProbe {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
};

void* WaitForRelease(void* opaque) {
    ThreadProbe* probe = static_cast<ThreadProbe*>(opaque);
    std::unique_lock<std::mutex> lock(probe->mutex);
    probe->released.wait(lock, [&] { return probe->done; });
    return nullptr;
}

// How many of `wanted` threads more the system gives this process now (a limit of processes and
// threads, of its user or of its container, may hold it to fewer): each is started with the
// smallest stack and waits; all are ended before this returns.
int ThreadsAvailable(int wanted) {
    ThreadProbe probe;
    std::vector<pthread_t> started;
    pthread_attr_t attributes;
    const bool small = pthread_attr_init(&attributes) == 0;
    if (small) pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN);
    try {
        started.reserve(static_cast<std::size_t>(wanted));
        for (int n = 0; n < wanted; ++n) {
            pthread_t thread;
            if (pthread_create(&thread, small ? &attributes : nullptr, &WaitForRelease, &probe) != 0) break;
            started.push_back(thread);
        }
    } catch (const std::bad_alloc&) {
    }
    if (small) pthread_attr_destroy(&attributes);
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        probe.done = true;
    }
    probe.released.notify_all();
    for (const pthread_t thread : started) pthread_join(thread, nullptr);
    return static_cast<int>(started.size());
}

// The frame threads to open libx264 with: 0, its own choice, where the system gives every
// thread that takes; else as many as it gives (one: libx264 then starts none). libx264 keeps
// the threads it has started for the life of the process when one more is refused while it
// opens, so it is never let meet the limit.
int X264ThreadsToOpen() {
    const int automatic = AutomaticX264Threads();
    const int wanted = X264ThreadsStarted(automatic);
    const int available = ThreadsAvailable(wanted);
    if (available >= wanted) return 0;
    int threads = automatic;
    while (threads > 1 && X264ThreadsStarted(threads) > available) --threads;
    return threads;
}

// libx264 takes part of its memory as it opens and the rest over the first frames, as its
// lookahead and its frame threads fill up; an allocation that fails there ends the recording
// (the encoder cannot be called again), and one that fails while it opens keeps the threads it
// has started, with their address space, for the life of the process. So the address space of
// the whole recording at its steady state is asked for first, reserved (never touched) and
// given back at once, and too little memory is answered before the encoder starts anything.
// Measured with libx264 164, preset veryfast, on 1, 3 and 22 encoder threads and pictures of
// 640 x 480 to 3840 x 2160, for recordings of 100 frames with the sink writer's queue full:
// at most (80 + 14 x threads) x the bytes of one 4:2:0 picture and 48 MiB, and a stack for
// each thread (the bytes per picture include the C library's memory arenas of the threads).
// libx264 runs 3/2 x the processors this process may use.
bool EncoderMemoryAvailable(const VideoFormat& format) {
    const std::uint64_t threads = static_cast<std::uint64_t>(AutomaticX264Threads());
    const std::uint64_t pictureBytes = std::uint64_t{format.width} * format.height * 3 / 2;
    rlimit stack = {};
    const std::uint64_t stackBytes =
        getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur : 8u << 20;
    constexpr std::uint64_t kMiB = 1u << 20;
    const std::uint64_t bytes =
        (80 + 14 * threads) * pictureBytes + 48 * kMiB + (threads > 1 ? threads * stackBytes : 0);
    if (bytes > SIZE_MAX / 2) return false;
    void* reserved = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    munmap(reserved, bytes);
    return true;
}

// The MP4 family's clock: 1 / T seconds with T a multiple of both 90000 and the frames per
// second's numerator in lowest terms, so that a frame of the rate and a given time to 1/90000 s
// are both whole numbers of it; where no such T fits in 31 bits, the frame's own unit (a time
// then rounds to it). A slow rate whose frame would take more than half of the 31 bits that
// hold a step between two frames counts in 90 kHz (its frames then round to 1/90000 s).
AVRational Mp4Clock(AVRational frameTime) {
    const std::int64_t framesNumerator = frameTime.den / av_gcd(frameTime.num, frameTime.den);
    constexpr std::int64_t kTicksPerSecond = 90000;
    const std::int64_t both = kTicksPerSecond / av_gcd(kTicksPerSecond, framesNumerator) * framesNumerator;
    if (both > INT32_MAX) return frameTime;
    if (av_rescale(both, frameTime.num, frameTime.den) > INT32_MAX / 2) {
        return AVRational{1, static_cast<int>(kTicksPerSecond)};
    }
    return AVRational{1, static_cast<int>(both)};
}

// Kept times: a pause longer than this (100-ns units) between two frames ends a run: the frame
// before it is encoded as a P-frame, so that no frame after the pause is decoded before a frame
// shown before it, and the decoding times after the pause start again just before the frame.
constexpr LONGLONG kLongPause = 10000000;  // 1 s
// The spacing of the decoding times that precede a run's first frame (the encoder's reordering
// delay): one frame of the rate, at most this (100-ns units). A transport stream's clock starts
// 0.7 s before the first decoding time must be due: up to three frames of delay fit.
constexpr LONGLONG kLongestDecodingStep = 1000000;  // 0.1 s
// What the decoding times may add to a step between two frames' times (100-ns units): a
// packet's decoding time is at most this before its time shown (runs have pauses of at most
// kLongPause between frames, the encoder reorders at most a few frames).
constexpr LONGLONG kReorderAllowance = 80000000;  // 8 s
// The most frames an AVI muxer fills with empty chunks between two frames.
constexpr std::int64_t kLongestAviStep = 60000;

// libx264's constant rate factor for a quality level of 0 (smallest) to 100 (best, lossless).
double ConstantRateFactor(UINT32 quality) { return 51.0 * (100.0 - quality) / 100.0; }

// The constant quality level of libaom and libvpx (0 best to 63) for a quality level.
int QualityLevel63(UINT32 quality) { return static_cast<int>((63 * (100 - quality) + 50) / 100); }

static_assert(static_cast<int>(VideoCodec::Hevc) == 1 && static_cast<int>(VideoCodec::Av1) == 2 &&
                  static_cast<int>(VideoCodec::Vp9) == 3,
              "the codes of DefaultSpeedOfCodec");

// The encoder of a stream and the pictures it is given.
struct StreamEncoder {
    const char* name;          // libavcodec's
    AVPixelFormat pictures;
    bool rgb;                  // the pictures are RGB (lossless recording of RGB frames)
};

// The encoder for `format`, the sink writer's converted frames (VideoFormat.h: I420, I444 or,
// for lossless RGB, Bgrx). AV1 is libaom's: it records 4:4:4 and lossless as well, and logs
// through libavcodec (SVT-AV1 takes 4:2:0 only and writes its own log to standard error).
StreamEncoder EncoderFor(const VideoFormat& format) {
    const bool rgb = format.layout == FrameLayout::Bgrx;
    const AVPixelFormat yuv = format.layout == FrameLayout::I444 ? AV_PIX_FMT_YUV444P : kConvertedPixelFormat;
    switch (format.codec) {
        case VideoCodec::Hevc: return {"libx265", rgb ? AV_PIX_FMT_GBRP : yuv, rgb};
        case VideoCodec::Av1: return {"libaom-av1", rgb ? AV_PIX_FMT_GBRP : yuv, rgb};
        case VideoCodec::Vp9: return {"libvpx-vp9", rgb ? AV_PIX_FMT_GBRP : yuv, rgb};
        case VideoCodec::Ffv1: return {"ffv1", rgb ? AV_PIX_FMT_BGR0 : yuv, rgb};
        default: return rgb ? StreamEncoder{"libx264rgb", AV_PIX_FMT_BGR0, true} : StreamEncoder{kPreferredEncoder, yuv, false};
    }
}

// Whether `format` is recorded as the three functions record: H.264 4:2:0, not lossless, which
// any H.264 encoder of this FFmpeg may take when libx264 is missing.
bool IsPlainH264(const VideoFormat& format) {
    return format.codec == VideoCodec::H264 && format.layout == FrameLayout::I420 && !format.lossless;
}

bool IsX264(const AVCodec* codec) {
    return std::strcmp(codec->name, kPreferredEncoder) == 0 || std::strcmp(codec->name, "libx264rgb") == 0;
}

// The colours the stream signals, as the pictures carry them.
void DescribeColours(bool rgb, AVColorSpace* matrix, AVColorRange* range) {
    *matrix = rgb ? kRgbColourMatrix : kConvertedColourMatrix;
    *range = rgb ? kRgbColourRange : kConvertedColourRange;
}

// The speed's settings of each encoder besides libx264 (whose default is X264SettingsFor), set
// on an encoder opened without a rate control of its own (the caller's settings come before):
// the preset or usage, lossless recording, key frames exactly every interval when one is set.
void SetCodecSpeedAndModes(AVCodecContext* context, const VideoFormat& format) {
    const char* name = context->codec->name;
    void* options = context->priv_data;
    const UINT32 speed = format.speed != 0 ? format.speed
                                           : DefaultSpeedOfCodec(static_cast<int>(format.codec), format.width, format.height);
    const bool exactKeyFrames = format.keyFrameInterval != 0;
    if (std::strcmp(name, "libx265") == 0) {
        av_opt_set(options, "preset", PresetOfSpeed(speed), 0);
        // libx265 writes its own log to standard error unless told not to.
        std::string parameters = "log-level=none";
        if (format.lossless) parameters += ":lossless=1";
        if (exactKeyFrames) parameters += ":scenecut=0";
        av_opt_set(options, "x265-params", parameters.c_str(), 0);
    } else if (std::strcmp(name, "libaom-av1") == 0) {
        AomSpeed aom = AomSpeedOf(speed);
        // Measured with libaom 3.6: in real time above cpu-used 6 its lossless mode changes
        // pixels of the frames predicted from others; 6 keeps every one.
        if (format.lossless && aom.realtime) aom.cpuUsed = std::min(aom.cpuUsed, kLosslessAomRealtimeCpuUsed);
        av_opt_set(options, "usage", aom.realtime ? "realtime" : "good", 0);
        av_opt_set_int(options, "cpu-used", aom.cpuUsed, 0);
        av_opt_set_int(options, "row-mt", 1, 0);
        if (format.lossless) av_opt_set(options, "aom-params", "lossless=1", 0);
    } else if (std::strcmp(name, "libvpx-vp9") == 0) {
        const VpxSpeed vpx = VpxSpeedOf(speed);
        av_opt_set(options, "deadline", vpx.realtime ? "realtime" : "good", 0);
        av_opt_set_int(options, "cpu-used", vpx.cpuUsed, 0);
        av_opt_set_int(options, "row-mt", 1, 0);
        if (format.lossless) av_opt_set_int(options, "lossless", 1, 0);
    } else if (std::strcmp(name, "ffv1") == 0) {
        // Version 3: its slices carry check sums, and each frame is whole in itself.
        context->level = 3;
        av_opt_set_int(options, "slicecrc", 1, 0);
        context->gop_size = 1;
        // On one thread (OpenCodecWith).
    }
}

// Allocates and opens `codec` for `format` (with `threads` threads, 0 for the encoder's own
// choice); returns the open context or null, with the reason in *pResult.
AVCodecContext* OpenCodecWith(const AVCodec* codec, const VideoFormat& format, bool globalHeader,
                              bool reordering, int threads, HRESULT* pResult) {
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
    av_reduce(&frameRate.num, &frameRate.den, format.frameRateNumerator, format.frameRateDenominator, INT32_MAX);
    const StreamEncoder chosen = EncoderFor(format);
    const bool x264 = IsX264(codec);
    context->width = static_cast<int>(format.width);
    context->height = static_cast<int>(format.height);
    context->pix_fmt = IsPlainH264(format) ? kConvertedPixelFormat : chosen.pictures;
    context->time_base = av_inv_q(frameRate);  // one tick per frame
    context->framerate = frameRate;
    context->sample_aspect_ratio = AVRational{1, 1};
    context->field_order = AV_FIELD_PROGRESSIVE;
    DescribeColours(chosen.rgb, &context->colorspace, &context->color_range);
    context->color_primaries = kConvertedColourPrimaries;
    context->color_trc = kConvertedColourTransfer;
    const bool quality63 = std::strcmp(codec->name, "libaom-av1") == 0 || std::strcmp(codec->name, "libvpx-vp9") == 0;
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
        context->rc_buffer_size =
            static_cast<int>(std::min<std::int64_t>(INT32_MAX, std::int64_t{kRateBufferSeconds} *
                                                                   format.averageBitRate));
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
        const std::int64_t framesPerKeyInterval =
            std::int64_t{kKeyFrameSeconds} * format.frameRateNumerator / format.frameRateDenominator;
        context->gop_size = static_cast<int>(std::max<std::int64_t>(1, framesPerKeyInterval));
    }
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (x264 || IsPlainH264(format)) {
        // libx264's own settings (another H.264 encoder ignores them): the measured ones for
        // the size, or a speed's preset.
        const X264Settings& measured = X264SettingsFor(format.width, format.height);
        const X264Settings speedSettings = {PresetOfSpeed(format.speed), "", -1};
        const X264Settings& settings = format.speed != 0 ? speedSettings : measured;
        // Without reordering every frame is decoded in the order shown.
        if (!reordering) {
            context->max_b_frames = 0;
        } else if (settings.bFrames >= 0) {
            context->max_b_frames = settings.bFrames;
        }
        // The parameters go on top of the preset and of max_b_frames, and leave the number of
        // B-frames alone.
        av_opt_set(context->priv_data, "preset", settings.preset, 0);
        if (*settings.parameters != '\0') av_opt_set(context->priv_data, "x264-params", settings.parameters, 0);
    } else {
        SetCodecSpeedAndModes(context, format);
    }
    // FFV1 on one thread: FFmpeg 5.1's FFV1 encoder has its slice threads clear the same bytes
    // of one of its blocks (a data race ThreadSanitizer shows). Measured on two processors at
    // 1920 x 1080: 19 frames per second on one thread, 32 on its slice threads.
    context->thread_count = std::strcmp(codec->name, "ffv1") == 0 ? 1 : threads;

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
// and with no more threads than the system gives. libx264 answers any failure to open with one
// error: a failure for a format the sink writer has already checked is told apart by opening it
// again for a small picture, with the same threads (which then opens: memory was short for this
// size) and with one thread (which then opens: no thread could be started).
AVCodecContext* OpenCodec(const AVCodec* codec, const VideoFormat& format, bool globalHeader,
                          bool reordering, HRESULT* pResult) {
    const bool x264 = IsX264(codec);
    if (x264 && !EncoderMemoryAvailable(format)) {
        *pResult = E_OUTOFMEMORY;
        return nullptr;
    }
    const int threadsToOpen = x264 ? X264ThreadsToOpen() : 0;
    AVCodecContext* context = OpenCodecWith(codec, format, globalHeader, reordering, threadsToOpen, pResult);
    if (context != nullptr || *pResult != MF_E_INVALIDMEDIATYPE || !x264) return context;

    VideoFormat small = format;
    small.width = 64;
    small.height = 64;
    HRESULT probe = S_OK;
    for (const int threads : {threadsToOpen, 1}) {
        AVCodecContext* probed = OpenCodecWith(codec, small, globalHeader, reordering, threads, &probe);
        if (probed != nullptr) {
            avcodec_free_context(&probed);
            *pResult = threads == 0 ? E_OUTOFMEMORY : ResultFromThreadCreation(EAGAIN);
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

EncodingPipeline::~EncodingPipeline() {
    // Not finished: the packets the muxer still holds go to the file (a Matroska file or a
    // fragmented MP4 then plays up to them); the frames inside the encoder are lost.
    if (stage == Stage::Writing && (container->oformat->flags & AVFMT_ALLOW_FLUSH)) {
        av_write_frame(container, nullptr);
    }
    CloseEncoder();
    CloseFile();
    // A stream set-up that failed leaves no file it created.
    if (!headerWritten) file.RemoveIfCreated();
    file.Close();
    avformat_free_context(container);
    container = nullptr;
    stream = nullptr;
}

void EncodingPipeline::CloseEncoder() {
    avcodec_free_context(&encoder);
    encoderThreads.Clear();
    framesSent = 0;
    encoderFailure = S_OK;
    av_frame_free(&picture);
    av_frame_free(&waitingFrame);
    av_frame_free(&sparePicture);
    av_packet_free(&packet);
    pendingFrameCounts.clear();
    keptStreamTimes.clear();
    runStarts.clear();
    lastDecodingTime = INT64_MIN;
}

HRESULT EncodingPipeline::Written(int averror) {
    const HRESULT hr = WriteResult(averror, container->pb);
    if (SUCCEEDED(hr)) {
        wholeBytes = avio_tell(container->pb);
    } else {
        writeFailed = true;
    }
    return hr;
}

HRESULT EncodingPipeline::CloseFile() {
    if (container == nullptr || container->pb == nullptr) return S_OK;
    avio_flush(container->pb);
    const HRESULT flushed = WriteResult(0, container->pb);
    container->pb = nullptr;  // the file's own, freed with it
    // A write that failed part of the way (a full disk) can leave a fragmented MP4 ending in
    // part of a box, and players refuse a file whose boxes do not add up, the whole of it: the
    // file is cut back to the end of its last whole fragment. A transport stream is cut back to
    // its last whole packet, where a reader finds its synchronisation again.
    const char* muxerName = container->oformat->name;
    if ((writeFailed || FAILED(flushed)) && headerWritten &&
        (IsCrashSafeMp4Muxer(muxerName) || std::strcmp(muxerName, "mpegts") == 0)) {
        file.CutTo(wholeBytes);
    }
    return flushed;
}

HRESULT EncodingPipeline::CreateOutput(const std::string& utf8Path, const char* muxerName) {
    if (stage != Stage::Empty) return MF_E_INVALIDREQUEST;
    QuietLibraryLog();

    const AVOutputFormat* muxer = av_guess_format(muxerName, nullptr, nullptr);
    if (muxer == nullptr) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    HRESULT hr = ResultFromAvError(avformat_alloc_output_context2(&container, muxer, nullptr, nullptr));
    if (SUCCEEDED(hr) && container == nullptr) hr = E_OUTOFMEMORY;
    // The file is created (or opened, untouched) here; its bytes are replaced by WriteHeader.
    if (SUCCEEDED(hr)) {
        hr = file.Open(utf8Path, IsCrashSafeMp4Muxer(muxer->name) ? OutputFile::Use::RecordAndComplete
                                                                   : OutputFile::Use::Record);
    }
    if (SUCCEEDED(hr)) {
        container->pb = file.Writer();
        if (container->pb == nullptr) hr = E_OUTOFMEMORY;
        container->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    if (SUCCEEDED(hr)) {
        const char* brand = MajorBrandForPath(utf8Path);
        majorBrand = brand != nullptr ? brand : "";
        stage = Stage::OutputCreated;
    }
    return hr;
}

const char* EncodingPipeline::ContainerName() const {
    return container != nullptr ? container->oformat->name : nullptr;
}

HRESULT EncodingPipeline::OpenEncoder(const VideoFormat& newFormat) {
    if (stage != Stage::OutputCreated && stage != Stage::EncoderOpen) return MF_E_INVALIDREQUEST;
    CloseEncoder();
    stage = Stage::OutputCreated;

    const bool globalHeader = (container->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    const bool reordering = CarriesReorderedFrames(container->oformat->name);
    HRESULT hr = MF_E_TOPO_CODEC_NOT_FOUND;
    const StreamEncoder chosen = EncoderFor(newFormat);
    if (const AVCodec* preferred = avcodec_find_encoder_by_name(chosen.name)) {
        // libx265 moves its pool's threads onto every processor of the NUMA node as they start
        // (EncoderThreads.h): they are put back while frames are sent.
        const bool keepThreads = std::strcmp(chosen.name, "libx265") == 0;
        if (keepThreads) encoderThreads.BeforeOpen();
        encoder = OpenCodec(preferred, newFormat, globalHeader, reordering, &hr);
        if (keepThreads && encoder != nullptr) encoderThreads.AfterOpen();
    } else if (IsPlainH264(newFormat)) {
        // Without libx264, the first H.264 encoder of this FFmpeg that opens for the format
        // (hardware encoders refuse when their device is absent). When none opens, there is no
        // encoder for the stream at all.
        void* iteration = nullptr;
        while (encoder == nullptr && hr != E_OUTOFMEMORY) {
            const AVCodec* codec = av_codec_iterate(&iteration);
            if (codec == nullptr) break;
            if (IsUsableH264Encoder(codec)) {
                encoder = OpenCodec(codec, newFormat, globalHeader, reordering, &hr);
            }
        }
        if (encoder == nullptr && hr != E_OUTOFMEMORY) hr = MF_E_TOPO_CODEC_NOT_FOUND;
    }

    if (SUCCEEDED(hr)) {
        picture = av_frame_alloc();
        packet = av_packet_alloc();
        if (picture == nullptr || packet == nullptr) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        picture->format = encoder->pix_fmt;
        picture->width = static_cast<int>(newFormat.width);
        picture->height = static_cast<int>(newFormat.height);
        picture->color_range = encoder->color_range;
        picture->colorspace = encoder->colorspace;
        picture->color_primaries = kConvertedColourPrimaries;
        picture->color_trc = kConvertedColourTransfer;
        picture->sample_aspect_ratio = AVRational{1, 1};
        hr = ResultFromAvError(av_frame_get_buffer(picture, 0));
    }
    if (SUCCEEDED(hr)) {
        format = newFormat;
        stage = Stage::EncoderOpen;
    } else {
        CloseEncoder();
    }
    return hr;
}

HRESULT EncodingPipeline::WriteHeader() {
    if (stage != Stage::EncoderOpen) return MF_E_INVALIDREQUEST;
    const AVRational frameRate = encoder->framerate;  // as the encoder was opened with

    stream = avformat_new_stream(container, nullptr);
    HRESULT hr = stream != nullptr ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = ResultFromAvError(avcodec_parameters_from_context(stream->codecpar, encoder));
    // HEVC in the MP4 family as `hvc1`, its parameter sets in the sample entry only (libx265
    // repeats none with a global header), which every player takes (Apple's only this one);
    // the muxer's own choice is `hev1`.
    if (SUCCEEDED(hr) && stream->codecpar->codec_id == AV_CODEC_ID_HEVC && IsCrashSafeMp4Muxer(container->oformat->name)) {
        stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    // What the encoder says of its stream beside the parameters: its rate buffer (CPB), which
    // the MP4 family states in the btrt box.
    for (int i = 0; SUCCEEDED(hr) && i < encoder->nb_coded_side_data; ++i) {
        const AVPacketSideData& data = encoder->coded_side_data[i];
        std::uint8_t* copy = av_stream_new_side_data(stream, data.type, data.size);
        if (copy == nullptr) {
            hr = E_OUTOFMEMORY;
        } else {
            std::memcpy(copy, data.data, data.size);
        }
    }
    if (SUCCEEDED(hr)) {
        // A hint: mp4 and mov keep a multiple of it, the others their own (1 ms for Matroska,
        // 90 kHz for MPEG-TS); the header sets the one in use.
        // The MP4 family has one clock for both ways of stamping frames.
        stream->time_base = IsCrashSafeMp4Muxer(container->oformat->name) ? Mp4Clock(encoder->time_base)
                                                                          : encoder->time_base;
        stream->avg_frame_rate = frameRate;
        stream->r_frame_rate = frameRate;
        stream->sample_aspect_ratio = AVRational{1, 1};
        // The only track: players that pick the default one must pick it.
        stream->disposition = AV_DISPOSITION_DEFAULT;
        AVDictionary* muxerOptions = nullptr;
        const char* muxerName = container->oformat->name;
        if (IsCrashSafeMp4Muxer(muxerName)) {
            // The MP4 family is written fragmented, so that a recording survives its process.
            SetCrashSafeMp4Options(&muxerOptions);
            if (!majorBrand.empty()) av_dict_set(&muxerOptions, "brand", majorBrand.c_str(), 0);
        } else {
            // Every other container takes each packet to the file as it comes, so that a killed
            // process loses only what the encoder still held, and a full disk shows at once.
            av_dict_set(&muxerOptions, "flush_packets", "1", 0);
        }
        // Matroska holds a cluster in memory until it ends: short clusters keep what a killed
        // process loses to about the last second.
        if (std::strcmp(muxerName, "matroska") == 0 || std::strcmp(muxerName, "webm") == 0) {
            av_dict_set(&muxerOptions, "cluster_time_limit", "500", 0);  // milliseconds
        }
        if (std::strcmp(muxerName, "mpegts") == 0) {
            container->max_delay = kTransportStreamDelayMicroseconds;
            // The delay keeps every decoding time positive: frame n is shown at exactly the
            // stream's start plus n / fps, not moved later by the encoder's reordering.
            container->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        }
        // The header waits in memory for the first frame: only then does an existing file lose
        // its old bytes (OutputFile::Begin).
        hr = Written(avformat_write_header(container, &muxerOptions));
        av_dict_free(&muxerOptions);
    }
    if (SUCCEEDED(hr)) stage = Stage::Writing;
    return hr;
}

HRESULT EncodingPipeline::BeginFile() {
    if (headerWritten) return S_OK;
    const HRESULT hr = file.Begin();
    if (SUCCEEDED(hr)) {
        headerWritten = true;
    } else {
        writeFailed = true;
    }
    return hr;
}

namespace {

// A new picture with the format, size and colour description of `model`, and memory of its own;
// null when there is no memory for it.
AVFrame* NewPictureLike(const AVFrame* model) {
    AVFrame* made = av_frame_alloc();
    if (made == nullptr) return nullptr;
    made->format = model->format;
    made->width = model->width;
    made->height = model->height;
    made->color_range = model->color_range;
    made->colorspace = model->colorspace;
    made->color_primaries = model->color_primaries;
    made->color_trc = model->color_trc;
    made->sample_aspect_ratio = model->sample_aspect_ratio;
    if (av_frame_get_buffer(made, 0) < 0) av_frame_free(&made);
    return made;
}

// Copies a converted frame of `format` (the sink writer's: I420, I444 or B, G, R, X pixels,
// rows back to back, top row first) into `picture`, in the encoder's pixel format.
bool CopyIntoPicture(const std::uint8_t* frame, const VideoFormat& format, AVFrame* picture) {
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    const std::size_t planeBytes = std::size_t{format.width} * format.height;
    if (format.layout == FrameLayout::I444) {
        const std::uint8_t* source[4] = {frame, frame + planeBytes, frame + 2 * planeBytes, nullptr};
        const int strides[4] = {width, width, width, 0};
        av_image_copy(picture->data, picture->linesize, source, strides, AV_PIX_FMT_YUV444P, width, height);
        return true;
    }
    if (format.layout == FrameLayout::Bgrx && picture->format == AV_PIX_FMT_BGR0) {
        av_image_copy_plane(picture->data[0], picture->linesize[0], frame, 4 * width, 4 * width, height);
        return true;
    }
    if (format.layout == FrameLayout::Bgrx) {
        // Planar GBR: the planes hold G, B and R, in that order.
        for (int row = 0; row < height; ++row) {
            const std::uint8_t* pixel = frame + std::size_t{4} * width * static_cast<std::size_t>(row);
            std::uint8_t* g = picture->data[0] + static_cast<std::ptrdiff_t>(row) * picture->linesize[0];
            std::uint8_t* b = picture->data[1] + static_cast<std::ptrdiff_t>(row) * picture->linesize[1];
            std::uint8_t* r = picture->data[2] + static_cast<std::ptrdiff_t>(row) * picture->linesize[2];
            for (int x = 0; x < width; ++x, pixel += 4) {
                b[x] = pixel[0];
                g[x] = pixel[1];
                r[x] = pixel[2];
            }
        }
        return true;
    }
    const YuvPlanes planes = {picture->data[0], picture->linesize[0], picture->data[1],
                              picture->linesize[1], picture->data[2], picture->linesize[2]};
    return ConvertToYuv420(frame, format, planes);
}

// Whether the frames of `format` can be handed to the encoder as they are: 4:2:0 planes of the
// picture's size, rows back to back, the top row first, and rows of a whole number of 64 bytes
// (so that every plane starts as aligned as the encoder's own pictures do).
bool TakenAsTheyAre(const VideoFormat& format) {
    return format.layout == FrameLayout::I420 && !format.bottomUp &&
           format.stride == format.width && format.width % 64 == 0;
}

// The encoder let go of a picture that referred to a buffer's memory (EncodingPipeline::
// PictureOf).
void ReleaseHeldBuffer(void* opaque, std::uint8_t* /*data*/) {
    IMFMediaBuffer* holder = static_cast<IMFMediaBuffer*>(opaque);
    holder->Unlock();
    holder->Release();
}

}  // namespace

HRESULT EncodingPipeline::HeldPicture(const std::uint8_t* frame, IMFMediaBuffer* holder,
                                      AVFrame** ppPicture) {
    *ppPicture = nullptr;
    AVFrame* held = av_frame_alloc();
    if (held == nullptr) return E_OUTOFMEMORY;
    BYTE* locked = nullptr;
    HRESULT hr = ResultFromAvError(av_frame_copy_props(held, picture));
    if (SUCCEEDED(hr)) hr = holder->Lock(&locked, nullptr, nullptr);
    const std::size_t lumaBytes = std::size_t{format.width} * format.height;
    if (SUCCEEDED(hr)) {
        holder->AddRef();
        held->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(frame), lumaBytes * 3 / 2,
                                        ReleaseHeldBuffer, holder, AV_BUFFER_FLAG_READONLY);
        if (held->buf[0] == nullptr) {
            ReleaseHeldBuffer(holder, nullptr);
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        av_frame_free(&held);
        return hr;
    }
    held->format = picture->format;
    held->width = picture->width;
    held->height = picture->height;
    const int width = static_cast<int>(format.width);
    held->data[0] = const_cast<std::uint8_t*>(frame);
    held->data[1] = held->data[0] + lumaBytes;
    held->data[2] = held->data[1] + lumaBytes / 4;
    held->linesize[0] = width;
    held->linesize[1] = width / 2;
    held->linesize[2] = width / 2;
    *ppPicture = held;
    return S_OK;
}

HRESULT EncodingPipeline::PictureOf(const std::uint8_t* frame, IMFMediaBuffer* holder,
                                    AVFrame** ppPicture) {
    // No copy where the frame is the encoder's picture already: the picture refers to the
    // buffer's memory (the encoder copies the planes into its own frames).
    if (holder != nullptr && TakenAsTheyAre(format)) return HeldPicture(frame, holder, ppPicture);
    *ppPicture = nullptr;
    // The encoder may still hold the previous picture's memory: take fresh memory if so.
    HRESULT hr = ResultFromAvError(av_frame_make_writable(picture));
    if (SUCCEEDED(hr) && !CopyIntoPicture(frame, format, picture)) hr = E_FAIL;
    if (SUCCEEDED(hr)) *ppPicture = picture;
    return hr;
}

void EncodingPipeline::FreeUnlessOwn(AVFrame*& sent) {
    if (sent != picture) av_frame_free(&sent);  // the encoder keeps its own reference if any
    sent = nullptr;
}

HRESULT EncodingPipeline::EncodeFrame(const std::uint8_t* frame, std::int64_t frameIndex,
                                      std::int64_t frameCount, IMFMediaBuffer* holder) {
    if (stage != Stage::Writing) return MF_E_INVALIDREQUEST;

    AVFrame* sent = nullptr;
    HRESULT hr = BeginFile();
    if (SUCCEEDED(hr)) hr = PictureOf(frame, holder, &sent);
    if (SUCCEEDED(hr)) {
        try {
            pendingFrameCounts[frameIndex] = frameCount;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        sent->pts = frameIndex;
        if (firstFrameIndex < 0) firstFrameIndex = frameIndex;
        hr = SendAndWrite(sent);
    }
    FreeUnlessOwn(sent);
    return hr;
}

HRESULT EncodingPipeline::EncodeFrameAt(const std::uint8_t* frame, std::int64_t streamTime,
                                        std::int64_t streamDuration, IMFMediaBuffer* holder) {
    if (stage != Stage::Writing || !format.keepsSampleTimes) return MF_E_INVALIDREQUEST;

    const std::int64_t number = framesNumbered;
    // The frame waits here for the next one: a pause after it is known only then. Its picture
    // must outlive this call: the pipeline's own picture is set aside (the next frame converts
    // into the spare one), a picture on the holder's memory keeps the holder.
    AVFrame* sent = nullptr;
    HRESULT hr = BeginFile();
    if (SUCCEEDED(hr)) hr = PictureOf(frame, holder, &sent);
    if (SUCCEEDED(hr) && sent == picture && sparePicture == nullptr) {
        sparePicture = NewPictureLike(picture);
        if (sparePicture == nullptr) hr = E_OUTOFMEMORY;
    }
    const bool longPause = waitingFrame != nullptr && streamTime - waitingStreamTime > StreamTimeOf(kLongPause);
    if (SUCCEEDED(hr)) {
        try {
            keptStreamTimes[number] = streamTime;
            pendingFrameCounts[number] = streamDuration;
            if (number == 0 || longPause) runStarts.insert(number);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    // No frame is reordered across a long pause: the frame before it is a P-frame, which the
    // frames shown before it may refer to, and no frame after it precedes.
    if (SUCCEEDED(hr) && waitingFrame != nullptr) {
        if (longPause) waitingFrame->pict_type = AV_PICTURE_TYPE_P;
        hr = SendWaitingFrame();
    }
    if (SUCCEEDED(hr)) {
        sent->pts = number;
        waitingFrameIsOwn = sent == picture;
        if (waitingFrameIsOwn) {
            picture = sparePicture;
            sparePicture = nullptr;
        }
        waitingFrame = sent;
        waitingStreamTime = streamTime;
        sent = nullptr;
        ++framesNumbered;
        if (firstFrameIndex < 0) firstFrameIndex = number;
        if (firstStreamTime < 0) firstStreamTime = streamTime;
    }
    if (sent != nullptr) FreeUnlessOwn(sent);
    return hr;
}

HRESULT EncodingPipeline::SendWaitingFrame() {
    if (waitingFrame == nullptr) return S_OK;
    AVFrame* sent = waitingFrame;
    waitingFrame = nullptr;
    const HRESULT hr = SendAndWrite(sent);
    if (waitingFrameIsOwn && sparePicture == nullptr) {
        // The encoder has its own copy (or reference, which the next conversion respects).
        sent->pict_type = AV_PICTURE_TYPE_NONE;
        sparePicture = sent;
    } else {
        av_frame_free(&sent);  // a picture on a holder's memory lets go of the holder
    }
    return hr;
}

std::int64_t EncodingPipeline::StreamTimeOfFrame(std::int64_t frameNumber) const {
    return av_rescale_q_rnd(frameNumber, encoder->time_base, stream->time_base,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::int64_t EncodingPipeline::StreamTimeOf(LONGLONG time) const {
    return av_rescale_q_rnd(time, AVRational{1, 10000000}, stream->time_base,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

bool EncodingPipeline::HoldsStep(std::int64_t previousStreamTime, std::int64_t streamTime) const {
    if (streamTime == INT64_MIN || streamTime == INT64_MAX) return false;  // beyond the clock
    const char* muxerName = container->oformat->name;
    const std::int64_t step = streamTime - std::max<std::int64_t>(0, previousStreamTime);
    const std::int64_t allowance = StreamTimeOf(kReorderAllowance);
    if (IsCrashSafeMp4Muxer(muxerName)) {
        // The first frame's time is the index's edit, in 64 bits; each sample's duration in 32.
        return previousStreamTime < 0 || step <= INT32_MAX - allowance;
    }
    if (std::strcmp(muxerName, "mpegts") == 0) return step <= (std::int64_t{1} << 32) - allowance;
    if (std::strcmp(muxerName, "avi") == 0) return step <= kLongestAviStep;
    if (std::strcmp(muxerName, "flv") == 0) return streamTime <= INT32_MAX;
    return true;
}

std::int64_t EncodingPipeline::KeptStreamTime(std::int64_t number) const {
    if (number >= 0) {
        const auto kept = keptStreamTimes.find(number);
        if (kept != keptStreamTimes.end()) return kept->second;
    }
    // The encoder's first packets are decoded before the first frame is shown, at the rate.
    return firstStreamTime + StreamTimeOfFrame(number) - StreamTimeOfFrame(0);
}

std::int64_t EncodingPipeline::KeptDecodingTime(std::int64_t decodedNumber, std::int64_t shownNumber) {
    // The run of the packet's frame: no frame is reordered across the pause before it.
    auto after = runStarts.upper_bound(shownNumber);
    const std::int64_t runStart = after == runStarts.begin() ? 0 : *std::prev(after);
    std::int64_t decodingTime = 0;
    if (decodedNumber >= runStart) {
        // The time of an earlier frame of the run (the encoder's own decoding order).
        decodingTime = KeptStreamTime(decodedNumber);
    } else {
        // The encoder's first packets of a run are decoded before its first frame is shown:
        // a frame of the rate apart, or closer, before it (never back into the pause).
        const std::int64_t step = std::max<std::int64_t>(
            1, std::min(StreamTimeOfFrame(1) - StreamTimeOfFrame(0), StreamTimeOf(kLongestDecodingStep)));
        decodingTime = KeptStreamTime(runStart) - (runStart - decodedNumber) * step;
    }
    if (lastDecodingTime != INT64_MIN) decodingTime = std::max(decodingTime, lastDecodingTime + 1);
    lastDecodingTime = decodingTime;
    // Times no later packet asks for again.
    keptStreamTimes.erase(keptStreamTimes.begin(), keptStreamTimes.lower_bound(std::max(decodedNumber, runStart)));
    runStarts.erase(runStarts.begin(), runStarts.lower_bound(runStart));
    return decodingTime;
}

HRESULT EncodingPipeline::EncoderFailed(int averror) {
    // libx264 fails an encoding call only when an allocation of its own fails: the frames it is
    // given were checked when it opened. FFmpeg reports that as an external library's error.
    const bool x264 = std::strcmp(encoder->codec->name, kPreferredEncoder) == 0;
    encoderFailure = averror == AVERROR_EXTERNAL && x264 ? E_OUTOFMEMORY : ResultFromAvError(averror);
    return encoderFailure;
}

HRESULT EncodingPipeline::SendAndWrite(const AVFrame* frame) {
    // An encoder that failed is in no state to be called again (libx264 crashes or never
    // returns when it is drained after a failed allocation): it is only freed.
    if (FAILED(encoderFailure)) return encoderFailure;
    const int sent = avcodec_send_frame(encoder, frame);
    // AVERROR_EOF: the encoder was drained already, there is nothing more to give back.
    if (sent < 0 && sent != AVERROR_EOF) return EncoderFailed(sent);
    // The encoder's threads start, and may move, in the first frames; after that a look now
    // and then is enough.
    if (encoderThreads.Any() && (framesSent < kFramesOfThreadStart || framesSent % kFramesOfThreadStart == 0)) {
        encoderThreads.KeepOnProcessors();
    }
    ++framesSent;

    for (;;) {
        const int received = avcodec_receive_packet(encoder, packet);
        if (IsFlow(received)) return S_OK;  // needs another frame, or fully drained
        if (received < 0) return EncoderFailed(received);
        const HRESULT hr = WritePacket(packet);
        if (FAILED(hr)) return hr;
    }
}

HRESULT EncodingPipeline::WritePacket(AVPacket* encoded) {
    auto pending = pendingFrameCounts.find(encoded->pts);
    if (pending != pendingFrameCounts.end()) {
        encoded->duration = pending->second;
        pendingFrameCounts.erase(pending);
    } else {
        encoded->duration = format.keepsSampleTimes ? StreamTimeOfFrame(1) - StreamTimeOfFrame(0) : 1;
    }
    encoded->stream_index = stream->index;
    if (format.keepsSampleTimes) {
        // The encoder's numbers back to the frames' own times. A decoding time is the time of
        // an earlier frame of the same run, or just before the run's first frame: a packet is
        // never decoded much before it is shown, however long the pauses between frames.
        const std::int64_t shownNumber = encoded->pts;
        encoded->pts = KeptStreamTime(shownNumber);
        encoded->dts = std::min(encoded->pts, KeptDecodingTime(encoded->dts, shownNumber));
    } else {
        av_packet_rescale_ts(encoded, encoder->time_base, stream->time_base);  // nearest unit
    }
    // The muxer takes the packet's content and leaves it blank for the next one.
    return Written(av_interleaved_write_frame(container, encoded));
}

HRESULT EncodingPipeline::Finish() {
    if (stage == Stage::Finished) return MF_E_INVALIDREQUEST;
    const bool writing = stage == Stage::Writing;
    stage = Stage::Finished;
    if (!writing) {
        CloseEncoder();
        CloseFile();
        file.Close();
        return MF_E_INVALIDREQUEST;
    }

    if (!headerWritten) {
        // No frame came: the file was never touched. One this recording created is removed (a
        // header without a frame is no video); one that was there stays as it was.
        CloseEncoder();
        CloseFile();
        const HRESULT removed = file.IsCreated() ? file.Remove() : S_OK;
        const HRESULT closed = file.Close();
        return FAILED(removed) ? removed : closed;
    }
    HRESULT hr = SendWaitingFrame();  // the last frame of kept times waits for no other
    const HRESULT drained = SendAndWrite(nullptr);  // drain: the frames the encoder still holds
    if (SUCCEEDED(hr)) hr = drained;
    // The trailer completes what was written, even after a failed drain.
    const HRESULT trailer = Written(av_write_trailer(container));
    if (SUCCEEDED(hr)) hr = trailer;
    const bool crashSafe = IsCrashSafeMp4Muxer(container->oformat->name);
    const HRESULT closed = CloseFile();  // the last bytes reach the file: a full disk may show here
    if (SUCCEEDED(hr)) hr = closed;
    if (SUCCEEDED(hr) && firstFrameIndex < 0) {
        // A header without a frame is no video: nothing is left at the name.
        hr = file.Remove();
    } else if (SUCCEEDED(hr) && crashSafe) {
        // The complete fragmented file becomes an ordinary MP4 with one index, in place, its
        // first frame at the time it was given (in the stream's time base).
        const std::int64_t firstFrameTime =
            format.keepsSampleTimes ? firstStreamTime
                                    : av_rescale_q(firstFrameIndex, encoder->time_base, stream->time_base);
        hr = FinishCrashSafeMp4(file, firstFrameTime, container->oformat->name, stream);
        // A recording that stays fragmented (the index did not fit) is synced all the same.
        if (FAILED(hr)) file.FlushAndSync();
    } else if (SUCCEEDED(hr)) {
        hr = file.Complete();  // synced, still at its name, its folder entry synced
        file.DropCachedPages();
    }
    const HRESULT released = file.Close();
    if (SUCCEEDED(hr)) hr = released;
    CloseEncoder();
    return hr;
}

}  // namespace compat

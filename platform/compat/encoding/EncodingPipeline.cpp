// The encoding pipeline: libyuv conversion, libavcodec encoding, libavformat muxing.
#include "platform/compat/encoding/EncodingPipeline.h"

#include "platform/compat/containers/mp4/CrashSafeMp4.h"
#include "platform/compat/containers/ContainerChoice.h"

#include "platform/compat/encoding/ColourConversion.h"
#include "platform/compat/encoding/EncoderOpening.h"
#include "platform/compat/encoding/PacketTimes.h"
#include "platform/compat/media/ResultCodes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace compat {

namespace {

// The encoder's threads are put back on the encoding thread's processors after each of this many
// first frames, and after every this many frames from then on.
constexpr std::int64_t kFramesOfThreadStart = 64;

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
    pictures.Close();
    av_packet_free(&packet);
    times.Forget();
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
    HRESULT hr = OpenStreamEncoder(newFormat, globalHeader, reordering, encoderThreads, &encoder);
    if (SUCCEEDED(hr)) hr = pictures.Open(newFormat, encoder);
    if (SUCCEEDED(hr)) {
        packet = av_packet_alloc();
        if (packet == nullptr) hr = E_OUTOFMEMORY;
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
    if (SUCCEEDED(hr)) {
        // The frames' times as the writer stamps them: n x the rate's frame rounded to 100 ns.
        UINT64 frameDuration = 0;
        MFFrameRateToAverageTimePerFrame(format.frameRateNumerator, format.frameRateDenominator, &frameDuration);
        times = PacketTimes(encoder->time_base, frameDuration, stream->time_base);
        stage = Stage::Writing;
    }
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

HRESULT EncodingPipeline::EncodeFrame(const std::uint8_t* frame, std::int64_t streamTime,
                                      std::int64_t streamDuration, IMFMediaBuffer* holder) {
    if (stage != Stage::Writing) return MF_E_INVALIDREQUEST;

    const std::int64_t number = framesNumbered;
    // The frame waits for the next one: a pause after it is known only then (Pictures.h).
    AVFrame* sent = nullptr;
    HRESULT hr = BeginFile();
    if (SUCCEEDED(hr)) hr = pictures.Take(frame, holder, &sent);
    AVFrame* const waiting = pictures.Waiting();
    const bool longPause = waiting != nullptr && times.IsLongPause(waitingStreamTime, streamTime);
    if (SUCCEEDED(hr)) hr = times.KeepFrame(number, streamTime, streamDuration, number == 0 || longPause);
    // No frame is reordered across a long pause: the frame before it is a P-frame, which the
    // frames shown before it may refer to, and no frame after it precedes.
    if (SUCCEEDED(hr) && waiting != nullptr) {
        if (longPause) waiting->pict_type = AV_PICTURE_TYPE_P;
        hr = SendWaitingFrame();
    }
    if (SUCCEEDED(hr)) {
        sent->pts = number;
        pictures.Wait(sent);
        waitingStreamTime = streamTime;
        sent = nullptr;
        ++framesNumbered;
    }
    pictures.Drop(sent);
    return hr;
}

HRESULT EncodingPipeline::SendWaitingFrame() {
    AVFrame* sent = pictures.TakeWaiting();
    if (sent == nullptr) return S_OK;
    const HRESULT hr = SendAndWrite(sent);
    pictures.GiveBack(sent);
    return hr;
}

std::int64_t EncodingPipeline::StreamTimeOfSample(LONGLONG sampleTime) const {
    return times.StreamTimeOfSample(sampleTime);
}

bool EncodingPipeline::HoldsStep(std::int64_t previousStreamTime, std::int64_t streamTime) const {
    return ContainerHoldsStep(container->oformat->name, stream->time_base, previousStreamTime, streamTime);
}

HRESULT EncodingPipeline::EncoderFailed(int averror) {
    encoderFailure = EncodingFailure(encoder, averror);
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
    // The encoder's numbers back to the frames' own times (PacketTimes.h).
    const PacketStamp stamp = times.StampOf(encoded->pts, encoded->dts);
    encoded->duration = stamp.duration;
    encoded->stream_index = stream->index;
    encoded->pts = stamp.pts;
    encoded->dts = stamp.dts;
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
    HRESULT hr = SendWaitingFrame();  // the last frame waits for no other
    const HRESULT drained = SendAndWrite(nullptr);  // drain: the frames the encoder still holds
    if (SUCCEEDED(hr)) hr = drained;
    // The trailer completes what was written, even after a failed drain.
    const HRESULT trailer = Written(av_write_trailer(container));
    if (SUCCEEDED(hr)) hr = trailer;
    const bool crashSafe = IsCrashSafeMp4Muxer(container->oformat->name);
    const HRESULT closed = CloseFile();  // the last bytes reach the file: a full disk may show here
    if (SUCCEEDED(hr)) hr = closed;
    if (SUCCEEDED(hr) && times.FirstStreamTime() < 0) {
        // A header without a frame is no video: nothing is left at the name.
        hr = file.Remove();
    } else if (SUCCEEDED(hr) && crashSafe) {
        // The complete fragmented file becomes an ordinary MP4 with one index, in place, its
        // first frame at the time it was given (in the stream's time base).
        hr = FinishCrashSafeMp4(file, times.FirstStreamTime(), container->oformat->name, stream);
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

// The encoding pipeline: the video stream's encoder between the sink writer and the container
// output, step by step.
#include "platform/compat/encoding/EncodingPipeline.h"

#include "platform/compat/containers/mp4/CrashSafeMp4.h"
#include "platform/compat/encoding/EncoderOpening.h"
#include "platform/compat/media/ResultCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace compat {

namespace {

// The encoder's threads are put back on the encoding thread's processors after each of this many
// first frames, and after every this many frames from then on.
constexpr std::int64_t kFramesOfThreadStart = 64;

bool IsFlow(int averror) { return averror == AVERROR(EAGAIN) || averror == AVERROR_EOF; }

}  // namespace

EncodingPipeline::~EncodingPipeline() {
    // Not finished: the packets the muxer still holds go to the file; the frames inside the
    // encoder are lost. The output then closes the file (ContainerOutput.h).
    if (stage == Stage::Writing) output.FlushHeldPackets();
    CloseEncoder();
}

void EncodingPipeline::CloseEncoder() {
    avcodec_free_context(&encoder);
    encoderThreads.Clear();
    framesSent = 0;
    packetsWritten = 0;
    highestShownNumber = -1;
    encoderFailure = S_OK;
    pictures.Close();
    av_packet_free(&packet);
    times.Forget();
}

HRESULT EncodingPipeline::CreateOutput(const std::string& utf8Path, const char* muxerName) {
    if (stage != Stage::Empty) return MF_E_INVALIDREQUEST;
    QuietLibraryLog();
    const HRESULT hr = output.Open(utf8Path, muxerName);
    if (SUCCEEDED(hr)) stage = Stage::OutputCreated;
    return hr;
}

const char* EncodingPipeline::ContainerName() const { return output.MuxerName(); }

HRESULT EncodingPipeline::OpenEncoder(const VideoFormat& newFormat) {
    if (stage != Stage::OutputCreated && stage != Stage::EncoderOpen) return MF_E_INVALIDREQUEST;
    CloseEncoder();
    stage = Stage::OutputCreated;

    HRESULT hr = OpenStreamEncoder(newFormat, output.TakesGlobalHeaders(),
                                   output.CarriesReorderedFrames(), encoderThreads, &encoder);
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
    // One frame of the rate, a whole number of the encoder's ticks (EncoderOpening.h).
    const AVRational frameTime = av_inv_q(frameRate);
    const AVRational ticks = av_div_q(frameTime, encoder->time_base);
    ticksPerFrame = ticks.den == 1 && ticks.num > 0 ? ticks.num : 1;

    stream = output.AddStream();
    HRESULT hr = stream != nullptr ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = ResultFromAvError(avcodec_parameters_from_context(stream->codecpar, encoder));
    // HEVC in the MP4 family as `hvc1`, its parameter sets in the sample entry only (libx265
    // repeats none with a global header), which every player takes (Apple's only this one);
    // the muxer's own choice is `hev1`.
    const bool mp4Family = IsCrashSafeMp4Muxer(output.MuxerName());
    if (SUCCEEDED(hr) && stream->codecpar->codec_id == AV_CODEC_ID_HEVC && mp4Family) {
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
        stream->time_base = mp4Family ? Mp4Clock(frameTime) : encoder->time_base;
        stream->avg_frame_rate = frameRate;
        stream->r_frame_rate = frameRate;
        stream->sample_aspect_ratio = AVRational{1, 1};
        // The only track: players that pick the default one must pick it.
        stream->disposition = AV_DISPOSITION_DEFAULT;
        hr = output.WriteHeader();
    }
    if (SUCCEEDED(hr)) {
        // The frames' times as the writer stamps them: n x the rate's frame rounded to 100 ns.
        UINT64 frameDuration = 0;
        MFFrameRateToAverageTimePerFrame(format.frameRateNumerator, format.frameRateDenominator,
                                         &frameDuration);
        times = PacketTimes(frameTime, frameDuration, stream->time_base, output.ClockLead());
        stage = Stage::Writing;
    }
    return hr;
}

HRESULT EncodingPipeline::EncodeFrame(const std::uint8_t* frame, std::int64_t streamTime,
                                      std::int64_t streamDuration, IMFMediaBuffer* holder) {
    if (stage != Stage::Writing) return MF_E_INVALIDREQUEST;

    const std::int64_t number = framesNumbered;
    // The frame waits for the next one: a pause after it is known only then (Pictures.h).
    AVFrame* sent = nullptr;
    HRESULT hr = output.Begin();
    if (SUCCEEDED(hr)) hr = pictures.Take(frame, holder, &sent);
    AVFrame* const waiting = pictures.Waiting();
    const bool longPause = waiting != nullptr && times.IsLongPause(waitingStreamTime, streamTime);
    if (SUCCEEDED(hr))
        hr = times.KeepFrame(number, streamTime, streamDuration, number == 0 || longPause);
    // No frame is reordered across a long pause: the frame before it is a P-frame, which the
    // frames shown before it may refer to, and no frame after it precedes.
    if (SUCCEEDED(hr) && waiting != nullptr) {
        if (longPause) waiting->pict_type = AV_PICTURE_TYPE_P;
        hr = SendWaitingFrame();
    }
    if (SUCCEEDED(hr)) {
        sent->pts = number * ticksPerFrame;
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
    return ContainerHoldsStep(output.MuxerName(), stream->time_base, previousStreamTime,
                              streamTime);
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
    if (encoderThreads.Any() &&
        (framesSent < kFramesOfThreadStart || framesSent % kFramesOfThreadStart == 0)) {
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
    // The encoder's numbers back to the frames' own times (PacketTimes.h); its times are whole
    // frames of ticks where a frame is several (libaom gives each packet its frame's time).
    const std::int64_t shownNumber = encoded->pts / ticksPerFrame;
    const PacketStamp stamp = times.StampOf(shownNumber, encoded->dts / ticksPerFrame);
    // H.264 and HEVC reorder frames; the packets of VP9, AV1 and FFV1 come in the order shown
    // (a hidden frame travels inside the packet of the frame shown with it).
    const bool reorders =
        encoder->codec_id == AV_CODEC_ID_H264 || encoder->codec_id == AV_CODEC_ID_HEVC;
    ++packetsWritten;
    highestShownNumber = std::max(highestShownNumber, shownNumber);
    const bool endsRun = !reorders || packetsWritten == highestShownNumber + 1;
    encoded->duration = stamp.duration;
    encoded->stream_index = stream->index;
    encoded->pts = stamp.pts;
    encoded->dts = stamp.dts;
    // The muxer takes the packet's content and leaves it blank for the next one.
    return output.WritePacket(encoded, endsRun);
}

void EncodingPipeline::WriteOutWhatIsWhole() {
    if (stage == Stage::Writing && output.Begun()) output.EndPieceAtPause();
}

HRESULT EncodingPipeline::Finish() {
    if (stage == Stage::Finished) return MF_E_INVALIDREQUEST;
    const bool writing = stage == Stage::Writing;
    stage = Stage::Finished;
    if (!writing) {
        CloseEncoder();
        output.Close();
        return MF_E_INVALIDREQUEST;
    }

    if (!output.Begun()) {
        // No frame came: the file was never touched, and is left as it was (or, new, removed:
        // a header without a frame is no video).
        CloseEncoder();
        const HRESULT removed = output.LeaveUntouched();
        const HRESULT closed = output.Close();
        return FAILED(removed) ? removed : closed;
    }
    HRESULT hr = SendWaitingFrame();                // the last frame waits for no other
    const HRESULT drained = SendAndWrite(nullptr);  // drain: the frames the encoder still holds
    if (SUCCEEDED(hr)) hr = drained;
    // The trailer completes what was written, even after a failed drain; a full disk may show
    // as the last bytes reach the file.
    const HRESULT ended = output.EndWriting();
    if (SUCCEEDED(hr)) hr = ended;
    if (SUCCEEDED(hr) && times.FirstStreamTime() < 0) {
        // A header without a frame is no video: nothing is left at the name.
        hr = output.Remove();
    } else if (SUCCEEDED(hr)) {
        // In place, the first frame at the time it was given (in the stream's time base).
        hr = output.Complete(stream, times.FirstStreamTime());
    }
    const HRESULT released = output.Close();
    if (SUCCEEDED(hr)) hr = released;
    CloseEncoder();
    return hr;
}

}  // namespace compat

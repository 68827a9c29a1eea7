// The index of an ordinary MP4, written by the muxer over samples already in the file.
#include "platform/compat/containers/mp4/Mp4Index.h"

#include "platform/compat/containers/ContainerChoice.h"
#include "platform/compat/containers/mp4/CodecConfiguration.h"
#include "platform/compat/containers/mp4/Mp4Boxes.h"
#include "platform/compat/files/OutputFileCallbacks.h"
#include "platform/compat/media/ResultCodes.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <new>

namespace compat {

namespace {

// The largest number of bits of the first stream's packets within one second of decoding time.
class PeakRate {
public:
    explicit PeakRate(AVRational timeBase)
        : ticksPerSecond(timeBase.num > 0 ? timeBase.den / timeBase.num : 1) {}

    void Add(std::int64_t dts, int bytes) {
        window.push_back({dts, bytes});
        windowBits += std::int64_t{bytes} * 8;
        // What is a second or more before `dts` leaves the window (nothing is, a second before
        // the earliest time there is).
        std::int64_t secondBefore = 0;
        const bool left = !__builtin_sub_overflow(dts, ticksPerSecond, &secondBefore);
        while (left && !window.empty() && window.front().dts <= secondBefore) {
            windowBits -= std::int64_t{window.front().bytes} * 8;
            window.pop_front();
        }
        peakBits = std::max(peakBits, windowBits);
    }
    std::int64_t PeakBitsPerSecond() const { return peakBits; }

private:
    struct Entry {
        std::int64_t dts;
        int bytes;
    };
    std::int64_t ticksPerSecond;
    std::deque<Entry> window;
    std::int64_t windowBits = 0;
    std::int64_t peakBits = 0;
};

// Sets the maximum rate of `stream`'s coded picture buffer properties (which the MP4 muxer
// states in the btrt box, as the larger of it and the average) to `bitsPerSecond`, adding the
// properties when the stream has none. False when they cannot be allocated.
bool StatePeakRate(AVStream* stream, std::int64_t bitsPerSecond) {
    auto* properties = reinterpret_cast<AVCPBProperties*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_CPB_PROPERTIES, nullptr));
    if (properties == nullptr) {
        properties = reinterpret_cast<AVCPBProperties*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_CPB_PROPERTIES, sizeof(AVCPBProperties)));
        if (properties == nullptr) return false;
        std::memset(properties, 0, sizeof(AVCPBProperties));
    }
    properties->max_bitrate = std::max<std::int64_t>(properties->max_bitrate, bitsPerSecond);
    return true;
}

// Everything the writing of the index holds; the destructor frees what is still held.
struct IndexWriting {
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVIOContext* capture = nullptr;
    AVPacket* packet = nullptr;
    AVBufferRef* blank = nullptr;  // stands for every sample's bytes, which the muxer never reads

    ~IndexWriting() {
        av_packet_free(&packet);
        av_buffer_unref(&blank);
        avformat_free_context(output);
        if (capture != nullptr) av_freep(&capture->buffer);
        avio_context_free(&capture);
        avformat_close_input(&input);  // its I/O context is the caller's
    }
};

constexpr int kCaptureBufferBytes = 64 * 1024;

// The bytes that stand for every sample: its first bytes, all the muxer reads of a sample it is
// given (below); the rest of its size goes to the capture by address, unread.
constexpr int kStandInBytes = 4096;

// Whether the muxer reads no more of a sample than the first kStandInBytes: so for the codecs
// this library records in the MP4 family, H.264 and HEVC with their configuration as their
// encoders write it (avcC, hvcC; one in Annex B has the muxer convert every sample, reading all
// of it), AV1 (the header of its first OBU, which a blank sample's is) and VP9 (none of it).
bool MuxerReadsOnlyTheStartOfSamples(const AVCodecParameters* stream) {
    switch (stream->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: return stream->extradata_size == 0 || stream->extradata[0] == 1;
    case AV_CODEC_ID_AV1:
    case AV_CODEC_ID_VP9: return true;
    default: return false;
    }
}

// `a` - `b` into `*difference`, within kLatestSampleTime of 0 either way; false when it is not.
bool SubtractWithin(std::int64_t a, std::int64_t b, std::int64_t* difference) {
    return !__builtin_sub_overflow(a, b, difference) && *difference <= kLatestSampleTime &&
           *difference >= -kLatestSampleTime;
}

}  // namespace

int IndexCapture::Write(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<IndexCapture*>(opaque);
    const std::int64_t at = self->position;
    if (at < kHeadBytes) {
        const std::int64_t kept = std::min<std::int64_t>(size, kHeadBytes - at);
        std::memcpy(self->head.data() + at, buffer, static_cast<std::size_t>(kept));
    }
    if (at + size > self->indexAt) {
        const std::int64_t skip = std::max<std::int64_t>(0, self->indexAt - at);
        const std::size_t into = static_cast<std::size_t>(at + skip - self->indexAt);
        const std::size_t kept = static_cast<std::size_t>(size - skip);
        try {
            if (self->index.size() < into + kept) self->index.resize(into + kept);
        } catch (const std::bad_alloc&) {
            return AVERROR(ENOMEM);
        }
        std::memcpy(self->index.data() + into, buffer + skip, kept);
    }
    self->position += size;
    self->end = std::max(self->end, self->position);
    return size;
}

std::int64_t IndexCapture::Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<IndexCapture*>(opaque);
    return SeekWithin(&self->position, self->end, offset, whence);
}

HRESULT WriteCompleteIndex(AVIOContext* source, const FragmentedLayout& layout,
                           std::int64_t firstFrameTime, const char* muxerName,
                           const AVStream* recorded, const std::vector<std::uint8_t>& configuration,
                           IndexCapture* capture) {
    if (source == nullptr) return E_OUTOFMEMORY;
    IndexWriting writing;
    writing.input = avformat_alloc_context();
    if (writing.input == nullptr) return E_OUTOFMEMORY;
    writing.input->pb = source;
    writing.input->flags |= AVFMT_FLAG_CUSTOM_IO;
    int result = avformat_open_input(&writing.input, "", nullptr, nullptr);
    if (result < 0) return ResultFromAvError(result);
    if (writing.input->nb_streams != 1) return E_FAIL;
    const AVStream* input = writing.input->streams[0];
    if (input->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
        !MuxerReadsOnlyTheStartOfSamples(input->codecpar)) {
        return E_FAIL;
    }

    const AVOutputFormat* format = av_guess_format(muxerName, nullptr, nullptr);
    if (format == nullptr) return E_FAIL;
    result = avformat_alloc_output_context2(&writing.output, format, nullptr, nullptr);
    if (result < 0) return ResultFromAvError(result);

    AVStream* target = avformat_new_stream(writing.output, nullptr);
    if (target == nullptr) return E_OUTOFMEMORY;
    result = avcodec_parameters_copy(target->codecpar, input->codecpar);
    if (result < 0) return ResultFromAvError(result);
    // The muxer picks the tag that fits its brand; HEVC keeps the recording's `hvc1` (the
    // muxer's own is `hev1`).
    const bool hvc1 = input->codecpar->codec_tag == MKTAG('h', 'v', 'c', '1');
    target->codecpar->codec_tag = hvc1 ? input->codecpar->codec_tag : 0;
    // The muxer keeps a time base it is given when it is fine enough, so the times need no
    // rounding and frame n stays at exactly n / fps.
    target->time_base = input->time_base;
    target->avg_frame_rate = input->avg_frame_rate;
    target->r_frame_rate = input->r_frame_rate;
    target->sample_aspect_ratio = input->sample_aspect_ratio;
    // The pixel aspect box (pasp) is written from the stream's parameters, which the demuxer
    // leaves unset.
    if (target->codecpar->sample_aspect_ratio.num == 0) {
        target->codecpar->sample_aspect_ratio = input->sample_aspect_ratio;
    }
    // VP9's sample entry (vpcC) is written from the pixel format, profile and level, which the
    // demuxer does not tell without decoding: they are the recording's own vpcC's.
    if (target->codecpar->codec_id == AV_CODEC_ID_VP9 &&
        !SetVp9ParametersFromConfiguration(configuration, target->codecpar)) {
        return E_FAIL;
    }
    // What the file does not keep of the recorded stream (its rate buffer) comes from it.
    if (recorded != nullptr && recorded->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        for (int k = 0; k < recorded->nb_side_data; ++k) {
            const AVPacketSideData& data = recorded->side_data[k];
            std::uint8_t* copy = av_stream_new_side_data(target, data.type, data.size);
            if (copy == nullptr) return E_OUTOFMEMORY;
            std::memcpy(copy, data.data, data.size);
        }
    }

    capture->indexAt = layout.fileSize;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kCaptureBufferBytes));
    if (buffer == nullptr) return E_OUTOFMEMORY;
    writing.capture = avio_alloc_context(buffer, kCaptureBufferBytes, 1, capture, nullptr,
                                         IndexCapture::Write, IndexCapture::Seek);
    if (writing.capture == nullptr) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    // The samples' stand-ins go straight to the capture, by their address (not through the
    // context's buffer, which would read all of their size), and it keeps none of them: they lie
    // after the muxer's start and before its index.
    writing.capture->direct = 1;
    writing.output->pb = writing.capture;
    writing.output->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The samples passed the muxer's bitstream filters when they were recorded (VP9's
    // superframes are split there); their stand-ins, blank, must not be parsed again.
    writing.output->flags &= ~AVFMT_FLAG_AUTO_BSF;
    // The index states when the first frame shows (an empty edit before it) in the movie's
    // time scale, by default milliseconds: in the stream's own it stays exact.
    AVDictionary* muxerOptions = nullptr;
    if (target->time_base.num == 1)
        av_dict_set_int(&muxerOptions, "movie_timescale", target->time_base.den, 0);
    // A major brand chosen for the recording's name (.m4v's) stays.
    const AVDictionaryEntry* brand =
        av_dict_get(writing.input->metadata, "major_brand", nullptr, 0);
    if (brand != nullptr && IsChosenMajorBrand(brand->value))
        av_dict_set(&muxerOptions, "brand", brand->value, 0);
    result = avformat_write_header(writing.output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (result < 0) return ResultFromAvError(result);
    // Identity unless the muxer refined the time base, which it does by whole multiples.
    const AVRational inputTimeBase = input->time_base;
    const AVRational outputTimeBase = target->time_base;

    writing.packet = av_packet_alloc();
    writing.blank = av_buffer_allocz(kStandInBytes + AV_INPUT_BUFFER_PADDING_SIZE);
    if (writing.packet == nullptr || writing.blank == nullptr) return E_OUTOFMEMORY;
    PeakRate peakRate(outputTimeBase);
    const FragmentSample& first = layout.samples.front();
    // What every time loses: the first sample (the first keyframe, which no later frame
    // precedes on screen) is shown at firstFrameTime. The samples' times are within
    // kLatestSampleTime (FragmentReader.h), and so must all times made from them be.
    std::int64_t shift = 0;
    if (!SubtractWithin(first.dts + first.compositionOffset, firstFrameTime, &shift)) return E_FAIL;
    // A fragment that a recording ended while its host paused gives its last sample one unit of
    // time (the next sample's time was not known yet, containers/RunWriter.h); a recording killed
    // there ends with that sample, which then lasts as long as the one before it.
    const std::size_t sampleCount = layout.samples.size();
    std::uint32_t lastDuration = layout.samples.back().duration;
    if (lastDuration == 1 && sampleCount >= 2) {
        const std::int64_t before =
            layout.samples[sampleCount - 1].dts - layout.samples[sampleCount - 2].dts;
        if (before > 1 && before <= UINT32_MAX) lastDuration = static_cast<std::uint32_t>(before);
    }
    for (const FragmentSample& sample : layout.samples) {
        AVPacket* packet = writing.packet;
        packet->buf = av_buffer_ref(writing.blank);
        if (packet->buf == nullptr) return E_OUTOFMEMORY;
        // The stand-in is as long as the sample to the muxer (samples are at most an int's
        // size), which never reads past its start.
        packet->data = packet->buf->data;
        packet->size = static_cast<int>(sample.size);
        if (!SubtractWithin(sample.dts, shift, &packet->dts) ||
            !SubtractWithin(sample.dts + sample.compositionOffset, shift, &packet->pts)) {
            return E_FAIL;
        }
        packet->duration = &sample == &layout.samples.back() ? lastDuration : sample.duration;
        packet->flags = IsKeySample(sample) ? AV_PKT_FLAG_KEY : 0;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, inputTimeBase, outputTimeBase);
        // A time the refined time base cannot hold comes back as "no time".
        if (packet->dts == AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE) return E_FAIL;
        peakRate.Add(packet->dts, packet->size);
        // The muxer takes the sample to be where its bytes are written.
        if (avio_seek(writing.capture, sample.offset, SEEK_SET) < 0) return E_FAIL;
        result = av_write_frame(writing.output, packet);
        av_packet_unref(packet);
        if (result < 0) return ResultFromAvError(result);
    }

    // The index (written by the trailer) states the stream's peak rate over any second, and
    // goes where the file ends.
    if (!StatePeakRate(target, peakRate.PeakBitsPerSecond())) return E_OUTOFMEMORY;
    if (avio_seek(writing.capture, layout.fileSize, SEEK_SET) < 0) return E_FAIL;
    result = av_write_trailer(writing.output);
    if (result < 0) return ResultFromAvError(result);
    avio_flush(writing.capture);
    if (writing.capture->error < 0) return ResultFromAvError(writing.capture->error);
    return S_OK;
}

std::vector<std::uint8_t> FinishedStart(const IndexCapture& capture, std::int64_t indexAt) {
    const std::int64_t length = static_cast<std::int64_t>(capture.head.size());
    BoxHeader ftyp;
    if (!ParseBox(capture.head.data(), length, 0, length, &ftyp) || ftyp.type != FourCc("ftyp") ||
        ftyp.headerBytes != 8 || ftyp.End() + 16 > length) {
        return {};
    }
    const std::uint32_t firstWord = Read32(capture.head.data() + ftyp.End());
    const std::uint32_t boxType = Read32(capture.head.data() + ftyp.End() + 4);
    const bool placeholder =
        firstWord == 8 && (boxType == FourCc("free") || boxType == FourCc("wide"));
    const bool largeMediaBox = firstWord == 1 && boxType == FourCc("mdat");
    if (!placeholder && !largeMediaBox) return {};
    std::vector<std::uint8_t> start(capture.head.begin(), capture.head.begin() + ftyp.End());
    const std::int64_t mediaAt = ftyp.End() + 8;
    if (placeholder && indexAt - mediaAt <= static_cast<std::int64_t>(UINT32_MAX)) {
        start.insert(start.end(), capture.head.begin() + ftyp.End(),
                     capture.head.begin() + mediaAt);
        start.resize(start.size() + 8);
        Write32(&start[static_cast<std::size_t>(mediaAt)],
                static_cast<std::uint32_t>(indexAt - mediaAt));
        Write32(&start[static_cast<std::size_t>(mediaAt) + 4], FourCc("mdat"));
    } else {
        start.resize(start.size() + 16);
        std::uint8_t* header = &start[static_cast<std::size_t>(ftyp.End())];
        Write32(header, 1);
        Write32(header + 4, FourCc("mdat"));
        Write64(header + 8, static_cast<std::uint64_t>(indexAt - ftyp.End()));
    }
    return start;
}

}  // namespace compat

// Crash-safe MP4: fragmented while written, an ordinary MP4 once finished.
#include "platform/compat/CrashSafeMp4.h"

#include "platform/compat/ContainerChoice.h"
#include "platform/compat/ResultCodes.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using compat::ResultFromAvError;

// ---- the copy into an ordinary MP4 -----------------------------------------------------------

// Everything one remux holds; the destructor frees what is still held, on every path.
struct Remux {
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* packet = nullptr;
    std::vector<int> outputIndexOfInput;  // -1: stream not copied

    ~Remux() {
        av_packet_free(&packet);
        avformat_free_context(output);  // its I/O context is the caller's
        avformat_close_input(&input);   // so is this one's (custom I/O)
    }
};

// The largest number of bits of the first stream's packets within one second of decoding time.
class PeakRate {
public:
    explicit PeakRate(AVRational timeBase)
        : ticksPerSecond(timeBase.num > 0 ? timeBase.den / timeBase.num : 1) {}

    void Add(std::int64_t dts, int bytes) {
        window.push_back({dts, bytes});
        windowBits += std::int64_t{bytes} * 8;
        while (!window.empty() && window.front().dts <= dts - ticksPerSecond) {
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

// Copies every packet of the fragmented file read through `source` into an ordinary MP4 written
// through `target` (a seekable context). Each stream keeps its time base, and every time stamp moves by the same amount,
// so that the first packet is shown at `firstFrameTime` (ticks of its stream's time base) again.
// (The first packet is the first keyframe, which no later frame precedes on screen.) Decoding
// times that this makes negative are legal: the muxer describes them with an edit list.
HRESULT CopyIntoOrdinaryMp4(AVIOContext* source, AVIOContext* target, std::int64_t firstFrameTime,
                            const char* muxerName, const AVStream* recorded) {
    if (source == nullptr || target == nullptr) return E_OUTOFMEMORY;
    Remux remux;
    remux.input = avformat_alloc_context();
    if (remux.input == nullptr) return E_OUTOFMEMORY;
    remux.input->pb = source;
    remux.input->flags |= AVFMT_FLAG_CUSTOM_IO;
    int result = avformat_open_input(&remux.input, "", nullptr, nullptr);
    if (result < 0) return ResultFromAvError(result);

    const AVOutputFormat* format = av_guess_format(muxerName, nullptr, nullptr);
    if (format == nullptr) return E_FAIL;
    result = avformat_alloc_output_context2(&remux.output, format, nullptr, nullptr);
    if (result < 0) return ResultFromAvError(result);

    int copiedStreams = 0;
    for (unsigned i = 0; i < remux.input->nb_streams; ++i) {
        const AVStream* source = remux.input->streams[i];
        const AVMediaType type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            remux.outputIndexOfInput.push_back(-1);
            continue;
        }
        AVStream* target = avformat_new_stream(remux.output, nullptr);
        if (target == nullptr) return E_OUTOFMEMORY;
        result = avcodec_parameters_copy(target->codecpar, source->codecpar);
        if (result < 0) return ResultFromAvError(result);
        target->codecpar->codec_tag = 0;  // the muxer picks the tag that fits its brand
        // The muxer keeps a time base it is given when it is fine enough, so the packets need
        // no rounding and frame n stays at exactly n / fps.
        target->time_base = source->time_base;
        target->avg_frame_rate = source->avg_frame_rate;
        target->r_frame_rate = source->r_frame_rate;
        target->sample_aspect_ratio = source->sample_aspect_ratio;
        // The pixel aspect box (pasp) is written from the stream's parameters, which the demuxer
        // leaves unset.
        if (target->codecpar->sample_aspect_ratio.num == 0) {
            target->codecpar->sample_aspect_ratio = source->sample_aspect_ratio;
        }
        // What the file does not keep of the recorded stream (its rate buffer) comes from it.
        if (recorded != nullptr && type == recorded->codecpar->codec_type) {
            for (int k = 0; k < recorded->nb_side_data; ++k) {
                const AVPacketSideData& data = recorded->side_data[k];
                std::uint8_t* copy = av_stream_new_side_data(target, data.type, data.size);
                if (copy == nullptr) return E_OUTOFMEMORY;
                std::memcpy(copy, data.data, data.size);
            }
        }
        remux.outputIndexOfInput.push_back(target->index);
        ++copiedStreams;
    }
    if (copiedStreams == 0) return E_FAIL;

    remux.output->pb = target;
    remux.output->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The index states when the first frame shows (an empty edit before it) in the movie's
    // time scale, by default milliseconds: in the stream's own it stays exact.
    AVDictionary* muxerOptions = nullptr;
    const AVRational firstTimeBase = remux.output->streams[0]->time_base;
    if (firstTimeBase.num == 1) av_dict_set_int(&muxerOptions, "movie_timescale", firstTimeBase.den, 0);
    // A major brand chosen for the recording's name (.m4v's) stays.
    const AVDictionaryEntry* brand = av_dict_get(remux.input->metadata, "major_brand", nullptr, 0);
    if (brand != nullptr && compat::IsChosenMajorBrand(brand->value)) av_dict_set(&muxerOptions, "brand", brand->value, 0);
    result = avformat_write_header(remux.output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (result < 0) return ResultFromAvError(result);

    remux.packet = av_packet_alloc();
    if (remux.packet == nullptr) return E_OUTOFMEMORY;
    PeakRate peakRate(remux.output->streams[0]->time_base);
    bool originKnown = false;
    std::int64_t shift = 0;   // what every time loses, in the first packet's stream time base
    AVRational originTimeBase = {1, 1};
    for (;;) {
        result = av_read_frame(remux.input, remux.packet);
        if (result == AVERROR_EOF) break;
        if (result < 0) return ResultFromAvError(result);
        const int inputIndex = remux.packet->stream_index;
        const int outputIndex = remux.outputIndexOfInput[static_cast<std::size_t>(inputIndex)];
        if (outputIndex < 0) {
            av_packet_unref(remux.packet);
            continue;
        }
        const AVRational inputTimeBase = remux.input->streams[inputIndex]->time_base;
        if (!originKnown && remux.packet->pts != AV_NOPTS_VALUE) {
            originKnown = true;
            shift = remux.packet->pts - firstFrameTime;
            originTimeBase = inputTimeBase;
        }
        const std::int64_t streamShift = av_rescale_q(shift, originTimeBase, inputTimeBase);
        if (remux.packet->pts != AV_NOPTS_VALUE) remux.packet->pts -= streamShift;
        if (remux.packet->dts != AV_NOPTS_VALUE) remux.packet->dts -= streamShift;
        remux.packet->stream_index = outputIndex;
        // Identity unless the muxer refined the time base, which it does by whole multiples.
        av_packet_rescale_ts(remux.packet, inputTimeBase,
                             remux.output->streams[outputIndex]->time_base);
        remux.packet->pos = -1;
        if (outputIndex == 0 && remux.packet->dts != AV_NOPTS_VALUE) {
            peakRate.Add(remux.packet->dts, remux.packet->size);
        }
        result = av_interleaved_write_frame(remux.output, remux.packet);  // takes the packet
        if (result < 0) return ResultFromAvError(result);
    }

    // The index (written by the trailer) states the stream's peak rate over any second.
    if (!StatePeakRate(remux.output->streams[0], peakRate.PeakBitsPerSecond())) return E_OUTOFMEMORY;
    result = av_write_trailer(remux.output);
    if (result < 0) return ResultFromAvError(result);
    avio_flush(target);
    if (target->error < 0) return ResultFromAvError(target->error);
    return S_OK;
}

}  // namespace

bool IsCrashSafeMp4Muxer(const char* muxerName) {
    if (muxerName == nullptr) return false;
    for (const char* crashSafe : {"mp4", "mov", "3gp", "3g2"}) {
        if (std::strcmp(muxerName, crashSafe) == 0) return true;
    }
    return false;
}

bool IsCrashSafeMp4Path(const std::string& utf8Path) {
    return IsCrashSafeMp4Muxer(compat::MuxerForPath(utf8Path));
}

void SetCrashSafeMp4Options(AVDictionary** muxerOptions) {
    // empty_moov: the index up front describes the stream but no sample, so the file is
    // readable from its first fragment on. default_base_moof: each fragment's offsets count from
    // its own moof, so a fragment stands on its own. frag_keyframe cuts at keyframes, and
    // frag_duration cuts also between them: the encoder puts keyframes up to two seconds apart.
    // delay_moov writes the index once the first fragment is complete, with an edit list that
    // shows the first frame at 0 despite the encoder's reordering delay (the muxer moves all
    // times so that the first decoding time is 0); the recording's own start time is not kept,
    // finishing puts it back.
    av_dict_set(muxerOptions, "movflags", "+frag_keyframe+empty_moov+default_base_moof+delay_moov", 0);
    av_dict_set_int(muxerOptions, "frag_duration", kCrashSafeFragmentMicroseconds, 0);
    // A completed fragment goes to the file at once rather than waiting in the AVIOContext's
    // buffer, where a killed process would lose it.
    av_dict_set(muxerOptions, "flush_packets", "1", 0);
}

HRESULT FinishCrashSafeMp4(compat::OutputFile& file, std::int64_t firstFrameTime,
                           const char* muxerName, const AVStream* recorded) {
    HRESULT hr =
        CopyIntoOrdinaryMp4(file.ReadBack(), file.TemporaryWriter(), firstFrameTime, muxerName, recorded);
    if (SUCCEEDED(hr)) hr = file.ReplaceWithTemporary();
    return hr;
}

HRESULT FinishCrashSafeMp4(const std::string& utf8Path, std::int64_t firstFrameTime,
                           const char* muxerName) {
    if (muxerName == nullptr) muxerName = compat::MuxerForPath(utf8Path);
    if (!IsCrashSafeMp4Muxer(muxerName)) return E_INVALIDARG;
    compat::OutputFile file;
    HRESULT hr = file.Open(utf8Path, compat::OutputFile::Use::Rewrite);
    if (SUCCEEDED(hr)) hr = FinishCrashSafeMp4(file, firstFrameTime, muxerName, nullptr);
    const HRESULT closed = file.Close();
    return SUCCEEDED(hr) ? closed : hr;
}

// Crash-safe MP4: fragmented while written, an ordinary MP4 once finished.
#include "platform/compat/containers/mp4/CrashSafeMp4.h"

#include "platform/compat/containers/ContainerChoice.h"
#include "platform/compat/media/ResultCodes.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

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

// ---- the fragmented file, read through its box headers ---------------------------------------

constexpr std::uint32_t FourCc(const char (&name)[5]) {
    return std::uint32_t{static_cast<unsigned char>(name[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(name[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(name[2])} << 8 | static_cast<unsigned char>(name[3]);
}

std::uint32_t Read32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}
std::uint64_t Read64(const std::uint8_t* bytes) {
    return std::uint64_t{Read32(bytes)} << 32 | Read32(bytes + 4);
}
void Write32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
void Write64(std::uint8_t* bytes, std::uint64_t value) {
    Write32(bytes, static_cast<std::uint32_t>(value >> 32));
    Write32(bytes + 4, static_cast<std::uint32_t>(value));
}

// One box: where it starts, how long it is (header included) and how long its header is.
struct BoxHeader {
    std::uint32_t type = 0;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    int headerBytes = 8;
    std::int64_t End() const { return offset + size; }
};

// The box whose header starts at `at` of `bytes` (`length` of them), ending at most at `limit`
// (an offset in the same terms). False for a header that does not fit or a size that does not.
bool ParseBox(const std::uint8_t* bytes, std::int64_t length, std::int64_t at, std::int64_t limit,
              BoxHeader* box) {
    if (at < 0 || at + 8 > length) return false;
    box->offset = at;
    box->type = Read32(bytes + at + 4);
    const std::uint32_t size = Read32(bytes + at);
    box->headerBytes = 8;
    if (size == 1) {
        if (at + 16 > length) return false;
        const std::uint64_t large = Read64(bytes + at + 8);
        if (large > static_cast<std::uint64_t>(INT64_MAX)) return false;
        box->size = static_cast<std::int64_t>(large);
        box->headerBytes = 16;
    } else if (size == 0) {
        box->size = limit - at;  // to the end
    } else {
        box->size = size;
    }
    return box->size >= box->headerBytes && box->End() <= limit;
}

// The children of the box `parent` held whole in `bytes`, in order; false when they do not add
// up to the box.
bool ChildBoxes(const std::vector<std::uint8_t>& bytes, const BoxHeader& parent, std::int64_t parentOffsetInBytes,
                std::vector<BoxHeader>* children) {
    children->clear();
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    const std::int64_t end = parentOffsetInBytes + parent.size;
    for (std::int64_t at = parentOffsetInBytes + parent.headerBytes; at < end;) {
        BoxHeader child;
        if (!ParseBox(bytes.data(), length, at, end, &child)) return false;
        children->push_back(child);
        at = child.End();
    }
    return true;
}

const BoxHeader* FindChild(const std::vector<BoxHeader>& children, std::uint32_t type) {
    for (const BoxHeader& child : children) {
        if (child.type == type) return &child;
    }
    return nullptr;
}

// A top-level box read from the file: its header, and its whole content for the small ones
// whose content is read.
HRESULT ReadTopLevelBox(const OutputFile& file, std::int64_t at, std::int64_t fileSize, BoxHeader* box) {
    std::uint8_t header[16] = {};
    const std::int64_t available = std::min<std::int64_t>(16, fileSize - at);
    if (available < 8) return E_FAIL;
    HRESULT hr = file.ReadAt(at, header, static_cast<std::size_t>(available));
    if (FAILED(hr)) return hr;
    // ParseBox counts offsets from the start of what it is given: the header, at 0 here.
    BoxHeader relative;
    if (!ParseBox(header, available, 0, fileSize - at, &relative)) return E_FAIL;
    *box = relative;
    box->offset = at;
    return S_OK;
}

// A box read whole into memory (the index and the fragments' headers, never media data).
constexpr std::int64_t kLargestHeaderBox = 64 << 20;

HRESULT ReadWholeBox(const OutputFile& file, const BoxHeader& box, std::vector<std::uint8_t>* bytes) {
    if (box.size > kLargestHeaderBox) return E_FAIL;
    try {
        bytes->assign(static_cast<std::size_t>(box.size), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return file.ReadAt(box.offset, bytes->data(), bytes->size());
}

// What a sample of the fragments is: where its bytes are, how large, its decoding time and
// duration and composition offset in the track's ticks, and its sample flags.
struct Sample {
    std::int64_t offset = 0;
    std::uint32_t size = 0;
    std::int64_t dts = 0;
    std::uint32_t duration = 0;
    std::int64_t compositionOffset = 0;
    std::uint32_t flags = 0;
};

// Sample flags: the sample depends on others, or is not a sync sample (ISO/IEC 14496-12, 8.8.3).
constexpr std::uint32_t kSampleDependsOnOthers = 0x01000000;
constexpr std::uint32_t kSampleIsNonSync = 0x00010000;

bool IsKeySample(const Sample& sample) {
    return (sample.flags & (kSampleDependsOnOthers | kSampleIsNonSync)) == 0;
}

// Track defaults from the leading index (moov/mvex/trex).
struct TrackDefaults {
    std::uint32_t trackId = 0;
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};

// The leading index of a fragmented recording: one track, its fragment defaults. False for
// anything else (an index with samples, several tracks, no fragments declared).
bool ReadLeadingIndex(const std::vector<std::uint8_t>& moov, TrackDefaults* defaults) {
    BoxHeader root;
    if (!ParseBox(moov.data(), static_cast<std::int64_t>(moov.size()), 0, static_cast<std::int64_t>(moov.size()),
                  &root)) {
        return false;
    }
    std::vector<BoxHeader> children;
    if (!ChildBoxes(moov, root, 0, &children)) return false;
    int tracks = 0;
    for (const BoxHeader& child : children) tracks += child.type == FourCc("trak") ? 1 : 0;
    const BoxHeader* mvex = FindChild(children, FourCc("mvex"));
    if (tracks != 1 || mvex == nullptr) return false;
    std::vector<BoxHeader> extends;
    if (!ChildBoxes(moov, *mvex, mvex->offset, &extends)) return false;
    const BoxHeader* trex = FindChild(extends, FourCc("trex"));
    if (trex == nullptr || trex->size < trex->headerBytes + 24) return false;
    const std::uint8_t* fields = moov.data() + trex->offset + trex->headerBytes + 4;  // after version, flags
    defaults->trackId = Read32(fields);
    defaults->duration = Read32(fields + 8);
    defaults->size = Read32(fields + 12);
    defaults->flags = Read32(fields + 16);
    return true;
}

// Appends the samples that the fragment header `moof` (whole in `bytes`, at `moofOffset` of the
// file) describes. `nextDts` carries the decoding time on to the next fragment. False for a
// fragment that does not describe samples inside the file.
bool ReadFragment(const std::vector<std::uint8_t>& bytes, std::int64_t moofOffset, std::int64_t fileSize,
                  const TrackDefaults& track, std::int64_t* nextDts, std::vector<Sample>* samples) {
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    BoxHeader moof;
    if (!ParseBox(bytes.data(), length, 0, length, &moof)) return false;
    std::vector<BoxHeader> fragments;
    if (!ChildBoxes(bytes, moof, 0, &fragments)) return false;
    for (const BoxHeader& traf : fragments) {
        if (traf.type != FourCc("traf")) continue;
        std::vector<BoxHeader> parts;
        if (!ChildBoxes(bytes, traf, traf.offset, &parts)) return false;
        const BoxHeader* tfhd = FindChild(parts, FourCc("tfhd"));
        if (tfhd == nullptr) return false;
        const std::uint8_t* field = bytes.data() + tfhd->offset + tfhd->headerBytes;
        const std::uint8_t* fieldsEnd = bytes.data() + tfhd->End();
        if (field + 8 > fieldsEnd) return false;
        const std::uint32_t tfhdFlags = Read32(field) & 0xFFFFFF;
        if (Read32(field + 4) != track.trackId) return false;
        field += 8;
        std::int64_t base = moofOffset;  // the fragment's own start (also default-base-is-moof)
        std::uint32_t defaultDuration = track.duration;
        std::uint32_t defaultSize = track.size;
        std::uint32_t defaultFlags = track.flags;
        auto take32 = [&](std::uint32_t* value) {
            if (field + 4 > fieldsEnd) return false;
            *value = Read32(field);
            field += 4;
            return true;
        };
        std::uint32_t ignored = 0;
        if (tfhdFlags & 0x000001) {
            if (field + 8 > fieldsEnd) return false;
            base = static_cast<std::int64_t>(Read64(field));
            field += 8;
        }
        if ((tfhdFlags & 0x000002) && !take32(&ignored)) return false;
        if ((tfhdFlags & 0x000008) && !take32(&defaultDuration)) return false;
        if ((tfhdFlags & 0x000010) && !take32(&defaultSize)) return false;
        if ((tfhdFlags & 0x000020) && !take32(&defaultFlags)) return false;

        if (const BoxHeader* tfdt = FindChild(parts, FourCc("tfdt"))) {
            const std::uint8_t* time = bytes.data() + tfdt->offset + tfdt->headerBytes;
            if (time + 8 > bytes.data() + tfdt->End()) return false;
            if (time[0] == 1) {
                if (time + 12 > bytes.data() + tfdt->End()) return false;
                *nextDts = static_cast<std::int64_t>(Read64(time + 4));
            } else {
                *nextDts = Read32(time + 4);
            }
        }
        std::int64_t dataAt = base;
        for (const BoxHeader& run : parts) {
            if (run.type != FourCc("trun")) continue;
            field = bytes.data() + run.offset + run.headerBytes;
            fieldsEnd = bytes.data() + run.End();
            std::uint32_t versionAndFlags = 0;
            std::uint32_t count = 0;
            if (!take32(&versionAndFlags) || !take32(&count)) return false;
            const bool signedOffsets = (versionAndFlags >> 24) != 0;
            const std::uint32_t runFlags = versionAndFlags & 0xFFFFFF;
            std::uint32_t value = 0;
            if (runFlags & 0x000001) {
                if (!take32(&value)) return false;
                dataAt = base + static_cast<std::int32_t>(value);
            }
            std::uint32_t firstFlags = 0;
            const bool hasFirstFlags = (runFlags & 0x000004) != 0;
            if (hasFirstFlags && !take32(&firstFlags)) return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                Sample sample;
                sample.duration = defaultDuration;
                sample.size = defaultSize;
                sample.flags = i == 0 && hasFirstFlags ? firstFlags : defaultFlags;
                if ((runFlags & 0x000100) && !take32(&sample.duration)) return false;
                if ((runFlags & 0x000200) && !take32(&sample.size)) return false;
                if ((runFlags & 0x000400) && !take32(&sample.flags)) return false;
                if (runFlags & 0x000800) {
                    if (!take32(&value)) return false;
                    sample.compositionOffset = signedOffsets ? std::int64_t{static_cast<std::int32_t>(value)} : value;
                }
                sample.offset = dataAt;
                sample.dts = *nextDts;
                if (dataAt < 0 || dataAt + sample.size > fileSize) return false;
                dataAt += sample.size;
                *nextDts += sample.duration;
                try {
                    samples->push_back(sample);
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
        }
    }
    return true;
}

// What the close needs of the fragmented recording.
struct FragmentedLayout {
    std::int64_t fileSize = 0;
    BoxHeader ftyp;
    BoxHeader moov;  // the leading index, without samples
    std::vector<Sample> samples;
    std::uint32_t largestSample = 0;
};

// Reads the layout of the fragmented recording in `file`, or in its first `size` bytes (-1: the
// whole file): an ftyp, the leading index, then fragments, and whatever top-level boxes follow
// them (the fragments' random-access index). E_FAIL for a file that is not such a recording, or
// that does not end at a box's end.
HRESULT ReadFragmentedLayout(const OutputFile& file, FragmentedLayout* layout, std::int64_t size = -1) {
    layout->fileSize = size < 0 ? file.Size() : std::min(size, file.Size());
    if (layout->fileSize < 0) return E_FAIL;
    HRESULT hr = ReadTopLevelBox(file, 0, layout->fileSize, &layout->ftyp);
    if (FAILED(hr) || layout->ftyp.type != FourCc("ftyp")) return FAILED(hr) ? hr : E_FAIL;
    hr = ReadTopLevelBox(file, layout->ftyp.End(), layout->fileSize, &layout->moov);
    if (FAILED(hr) || layout->moov.type != FourCc("moov")) return FAILED(hr) ? hr : E_FAIL;
    std::vector<std::uint8_t> bytes;
    hr = ReadWholeBox(file, layout->moov, &bytes);
    if (FAILED(hr)) return hr;
    TrackDefaults track;
    if (!ReadLeadingIndex(bytes, &track)) return E_FAIL;

    std::int64_t nextDts = 0;
    for (std::int64_t at = layout->moov.End(); at < layout->fileSize;) {
        BoxHeader box;
        hr = ReadTopLevelBox(file, at, layout->fileSize, &box);
        if (FAILED(hr)) return hr;
        if (box.type == FourCc("moov")) return E_FAIL;  // an index of its own already
        if (box.type == FourCc("moof")) {
            hr = ReadWholeBox(file, box, &bytes);
            if (FAILED(hr)) return hr;
            if (!ReadFragment(bytes, box.offset, layout->fileSize, track, &nextDts, &layout->samples)) return E_FAIL;
        }
        at = box.End();
    }
    if (layout->samples.empty()) return E_FAIL;
    for (const Sample& sample : layout->samples) layout->largestSample = std::max(layout->largestSample, sample.size);
    return S_OK;
}

// ---- the complete index, written by the muxer ------------------------------------------------

// Where the muxer's writes go while it writes the index of an ordinary MP4 over samples that
// are already in the file: nothing is written to the file; what it writes at the start (its
// ftyp and the header of its media box) and from `indexAt` on (its index) is kept.
struct IndexCapture {
    static constexpr std::int64_t kHeadBytes = 256;
    std::int64_t position = 0;
    std::int64_t end = 0;
    std::int64_t indexAt = 0;
    std::vector<std::uint8_t> head = std::vector<std::uint8_t>(kHeadBytes, 0);
    std::vector<std::uint8_t> index;

    static int Write(void* opaque, std::uint8_t* buffer, int size) {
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

    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<IndexCapture*>(opaque);
        return SeekWithin(&self->position, self->end, offset, whence);
    }
};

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

// Has the muxer `muxerName` write the index of an ordinary MP4 holding the samples of `layout`
// where they are, the index to be placed at the end of the file: the muxer is given each sample
// (its size, times and key flag, not its bytes) at its offset in the file, so that its chunk
// offsets are the samples' own. The stream's parameters are those of the recording, read by
// libavformat through `source`. Each stream keeps its time base, and every time stamp moves by
// one amount, so that the first sample is shown at `firstFrameTime` (ticks of its stream's time
// base). Decoding times that this makes negative are legal: the muxer describes them with an
// edit list. The muxer's ftyp and the header of its media box come back in capture->head, its
// index in capture->index.
HRESULT WriteCompleteIndex(AVIOContext* source, const FragmentedLayout& layout, std::int64_t firstFrameTime,
                           const char* muxerName, const AVStream* recorded, IndexCapture* capture) {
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
    if (input->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return E_FAIL;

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
    // What the file does not keep of the recorded stream (its rate buffer) comes from it.
    if (recorded != nullptr && recorded->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // VP9's sample entry (vpcC) states the chroma and bit depth of the pixel format, which
        // the demuxer does not tell without decoding.
        if (target->codecpar->format < 0) target->codecpar->format = recorded->codecpar->format;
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
    writing.capture = avio_alloc_context(buffer, kCaptureBufferBytes, 1, capture, nullptr, IndexCapture::Write,
                                         IndexCapture::Seek);
    if (writing.capture == nullptr) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    // The samples' stand-ins go straight to the capture, which keeps none of them.
    writing.capture->direct = 1;
    writing.output->pb = writing.capture;
    writing.output->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The samples passed the muxer's bitstream filters when they were recorded (VP9's
    // superframes are split there); their stand-ins, blank, must not be parsed again.
    writing.output->flags &= ~AVFMT_FLAG_AUTO_BSF;
    // The index states when the first frame shows (an empty edit before it) in the movie's
    // time scale, by default milliseconds: in the stream's own it stays exact.
    AVDictionary* muxerOptions = nullptr;
    if (target->time_base.num == 1) av_dict_set_int(&muxerOptions, "movie_timescale", target->time_base.den, 0);
    // A major brand chosen for the recording's name (.m4v's) stays.
    const AVDictionaryEntry* brand = av_dict_get(writing.input->metadata, "major_brand", nullptr, 0);
    if (brand != nullptr && IsChosenMajorBrand(brand->value)) av_dict_set(&muxerOptions, "brand", brand->value, 0);
    result = avformat_write_header(writing.output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (result < 0) return ResultFromAvError(result);
    // Identity unless the muxer refined the time base, which it does by whole multiples.
    const AVRational inputTimeBase = input->time_base;
    const AVRational outputTimeBase = target->time_base;

    writing.packet = av_packet_alloc();
    writing.blank = av_buffer_allocz(static_cast<std::size_t>(layout.largestSample) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (writing.packet == nullptr || writing.blank == nullptr) return E_OUTOFMEMORY;
    PeakRate peakRate(outputTimeBase);
    const Sample& first = layout.samples.front();
    // What every time loses: the first sample (the first keyframe, which no later frame
    // precedes on screen) is shown at firstFrameTime.
    const std::int64_t shift = first.dts + first.compositionOffset - firstFrameTime;
    for (const Sample& sample : layout.samples) {
        AVPacket* packet = writing.packet;
        packet->buf = av_buffer_ref(writing.blank);
        if (packet->buf == nullptr) return E_OUTOFMEMORY;
        packet->data = packet->buf->data;
        packet->size = static_cast<int>(sample.size);
        packet->dts = sample.dts - shift;
        packet->pts = sample.dts + sample.compositionOffset - shift;
        packet->duration = sample.duration;
        packet->flags = IsKeySample(sample) ? AV_PKT_FLAG_KEY : 0;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, inputTimeBase, outputTimeBase);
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

// The start of the finished file: the muxer's ftyp for an ordinary file, its 8-byte placeholder
// box, and the header of one media box from there to `indexAt`; or, when that is more than
// 4 GB, the ftyp and a 16-byte media box header in the placeholder's place, as the muxer does.
// The muxer itself makes that change when the samples it was given add up to more than 4 GB:
// its start is then the ftyp and its own 16-byte media box header. Empty when the muxer's start
// is neither.
std::vector<std::uint8_t> FinishedStart(const IndexCapture& capture, std::int64_t indexAt) {
    const std::int64_t length = static_cast<std::int64_t>(capture.head.size());
    BoxHeader ftyp;
    if (!ParseBox(capture.head.data(), length, 0, length, &ftyp) || ftyp.type != FourCc("ftyp") ||
        ftyp.headerBytes != 8 || ftyp.End() + 16 > length) {
        return {};
    }
    const std::uint32_t firstWord = Read32(capture.head.data() + ftyp.End());
    const std::uint32_t boxType = Read32(capture.head.data() + ftyp.End() + 4);
    const bool placeholder = firstWord == 8 && (boxType == FourCc("free") || boxType == FourCc("wide"));
    const bool largeMediaBox = firstWord == 1 && boxType == FourCc("mdat");
    if (!placeholder && !largeMediaBox) return {};
    std::vector<std::uint8_t> start(capture.head.begin(), capture.head.begin() + ftyp.End());
    const std::int64_t mediaAt = ftyp.End() + 8;
    if (placeholder && indexAt - mediaAt <= static_cast<std::int64_t>(UINT32_MAX)) {
        start.insert(start.end(), capture.head.begin() + ftyp.End(), capture.head.begin() + mediaAt);
        start.resize(start.size() + 8);
        Write32(&start[static_cast<std::size_t>(mediaAt)], static_cast<std::uint32_t>(indexAt - mediaAt));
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

}  // namespace

bool IsCrashSafeMp4Muxer(const char* muxerName) {
    if (muxerName == nullptr) return false;
    for (const char* crashSafe : {"mp4", "mov", "3gp", "3g2"}) {
        if (std::strcmp(muxerName, crashSafe) == 0) return true;
    }
    return false;
}

bool IsCrashSafeMp4Path(const std::string& utf8Path) {
    return IsCrashSafeMp4Muxer(MuxerForPath(utf8Path));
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

HRESULT FinishCrashSafeMp4(OutputFile& file, std::int64_t firstFrameTime,
                           const char* muxerName, const AVStream* recorded) {
    FragmentedLayout layout;
    HRESULT hr = ReadFragmentedLayout(file, &layout);
    IndexCapture capture;
    if (SUCCEEDED(hr)) hr = WriteCompleteIndex(file.ReadBack(), layout, firstFrameTime, muxerName, recorded, &capture);
    // The complete index, which the muxer wrote where the file ends.
    BoxHeader index;
    const std::int64_t indexLength = static_cast<std::int64_t>(capture.index.size());
    if (SUCCEEDED(hr) && (!ParseBox(capture.index.data(), indexLength, 0, indexLength, &index) ||
                          index.type != FourCc("moov") || index.size != indexLength)) {
        hr = E_FAIL;
    }
    // The start of the finished file takes the place of the fragmented file's ftyp and of the
    // header of its leading index, which it must not pass: the fragments start there.
    std::vector<std::uint8_t> start;
    if (SUCCEEDED(hr)) {
        start = FinishedStart(capture, layout.fileSize);
        if (start.empty() || static_cast<std::int64_t>(start.size()) > layout.moov.End()) hr = E_FAIL;
    }
    if (FAILED(hr)) return hr;

    // Three steps, each synced before the next, so that a file cut at any moment is one that
    // readers take: (1) the index goes after the fragments as a box that every reader skips;
    // (2) it is named an index, which readers of the fragments skip as a second one; (3) the
    // start of the file becomes that of an ordinary file, whose one media box holds everything
    // up to the index: the fragments are hidden in it, and the samples are where they were.
    const std::int64_t indexAt = layout.fileSize;
    std::vector<std::uint8_t>& skipped = capture.index;
    Write32(skipped.data() + 4, FourCc("free"));
    hr = file.Reserve(indexAt, indexLength);
    if (SUCCEEDED(hr)) hr = file.WriteAt(indexAt, skipped.data(), skipped.size());
    if (SUCCEEDED(hr)) hr = file.SyncData();
    if (FAILED(hr)) {
        // No room for the index (or no write): the fragmented recording stays as it was.
        file.CutTo(indexAt);
        file.SyncData();
        return hr;
    }
    std::uint8_t moovType[4];
    Write32(moovType, FourCc("moov"));
    hr = file.WriteAt(indexAt + 4, moovType, sizeof moovType);
    if (SUCCEEDED(hr)) hr = file.SyncData();
    if (SUCCEEDED(hr)) hr = file.WriteAt(0, start.data(), start.size());
    // Synced, still at its name, its folder entry synced.
    if (SUCCEEDED(hr)) hr = file.Complete();
    file.DropCachedPages();
    return hr;
}

HRESULT FinishCrashSafeMp4(const std::string& utf8Path, std::int64_t firstFrameTime,
                           const char* muxerName) {
    if (muxerName == nullptr) muxerName = MuxerForPath(utf8Path);
    if (!IsCrashSafeMp4Muxer(muxerName)) return E_INVALIDARG;
    OutputFile file;
    HRESULT hr = file.Open(utf8Path, OutputFile::Use::Complete);
    if (SUCCEEDED(hr)) hr = FinishCrashSafeMp4(file, firstFrameTime, muxerName, nullptr);
    const HRESULT closed = file.Close();
    return SUCCEEDED(hr) ? closed : hr;
}

// ---- a recording cut short -------------------------------------------------------------------

namespace {

// What the top-level boxes of a file of the MP4 family say about it.
struct CutShortLayout {
    bool startsAsMp4 = false;      // a whole ftyp first
    bool ordinary = false;         // media and no fragment: an ordinary MP4 (complete with an index)
    bool indexed = false;          // an index after media, or before them
    bool endsAtABox = false;       // the last box ends with the file
    std::int64_t fragmentsEnd = 0; // the end of the last whole fragment (0: none)
    bool cutNeeded = false;        // something follows the last whole fragment that must go
};

// Walks the top-level boxes of `file` (their headers only) up to the first one that the file
// does not hold whole.
HRESULT WalkCutShortFile(const OutputFile& file, CutShortLayout* layout) {
    const std::int64_t fileSize = file.Size();
    if (fileSize < 0) return E_FAIL;
    bool sawIndex = false;
    bool sawMedia = false;            // a media box outside any fragment
    bool sawFragment = false;
    bool pendingMoof = false;         // a whole moof whose mdat has not come yet
    bool onlyMfraAfter = true;        // after the last whole fragment: only a random-access index
    std::int64_t at = 0;
    for (; at < fileSize;) {
        std::uint8_t header[16] = {};
        const std::int64_t available = std::min<std::int64_t>(16, fileSize - at);
        if (available < 8) break;
        HRESULT hr = file.ReadAt(at, header, static_cast<std::size_t>(available));
        if (FAILED(hr)) return hr;
        BoxHeader box;
        // The size a box claims, whether or not the file holds it.
        if (!ParseBox(header, available, 0, INT64_MAX / 2, &box)) break;
        box.offset = at;
        if (at == 0) {
            if (box.type != FourCc("ftyp") || box.End() > fileSize) return S_OK;
            layout->startsAsMp4 = true;
        }
        if (box.End() > fileSize) break;  // cut inside this box
        if (box.type == FourCc("moov")) {
            if (!sawFragment) sawIndex = true;
        } else if (box.type == FourCc("moof")) {
            sawFragment = true;
            pendingMoof = true;
            at = box.End();
            continue;
        } else if (box.type == FourCc("mdat") && pendingMoof) {
            layout->fragmentsEnd = box.End();
            onlyMfraAfter = true;
        } else if (box.type == FourCc("mdat")) {
            sawMedia = true;
            onlyMfraAfter = false;
        } else if (box.type != FourCc("mfra")) {
            onlyMfraAfter = false;
        }
        if (box.type == FourCc("moov") && sawFragment) onlyMfraAfter = false;  // an index appended
        pendingMoof = false;
        at = box.End();
    }
    layout->endsAtABox = at == fileSize;
    layout->ordinary = sawMedia && !sawFragment;
    layout->indexed = sawIndex;
    layout->cutNeeded = layout->fragmentsEnd > 0 &&
                        (!layout->endsAtABox || pendingMoof || !onlyMfraAfter);
    return S_OK;
}

}  // namespace

HRESULT CompleteCutShortMp4(OutputFile& file, const char* muxerName) {
    CutShortLayout walked;
    HRESULT hr = WalkCutShortFile(file, &walked);
    if (FAILED(hr)) return hr;
    if (file.Size() == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    if (!walked.startsAsMp4) return MF_E_INVALID_FILE_FORMAT;
    // An ordinary MP4 (this library's finished file among them) is complete: left as it is.
    if (walked.ordinary) return walked.endsAtABox && walked.indexed ? S_FALSE : MF_E_INVALID_FILE_FORMAT;
    // The muxer writes the leading index with the first fragment: a file without a whole
    // fragment holds no frame to keep.
    if (walked.fragmentsEnd == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    // Everything up to the last whole fragment must be this library's fragmented recording
    // before a byte changes.
    FragmentedLayout layout;
    hr = ReadFragmentedLayout(file, &layout, walked.fragmentsEnd);
    if (hr == E_OUTOFMEMORY) return hr;
    if (FAILED(hr)) return MF_E_INVALID_FILE_FORMAT;
    if (walked.cutNeeded) {
        // What follows the last whole fragment (a fragment cut short, the index of a close that
        // was cut short) goes; the file stays the fragmented recording, which every reader takes.
        file.CutTo(walked.fragmentsEnd);
        hr = file.SyncData();
        if (SUCCEEDED(hr) && file.Size() != walked.fragmentsEnd) hr = E_FAIL;
        if (FAILED(hr)) return hr;
    }
    // The fragmented file keeps no start time: its first frame is shown at 0.
    return FinishCrashSafeMp4(file, 0, muxerName, nullptr);
}

}  // namespace compat

// The container output of one recording: libavformat's muxer writing through the recording's
// file, and the file's completion at the close.
#include "platform/compat/containers/ContainerOutput.h"

#include "platform/compat/containers/ContainerChoice.h"
#include "platform/compat/containers/mp4/CrashSafeMp4.h"
#include "platform/compat/media/ResultCodes.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace compat {

namespace {

// A transport stream's decoder model needs every frame to arrive before its decoding time: the
// clock starts this far ahead of the first frame, as the FFmpeg command line's -muxdelay does.
constexpr int kTransportStreamDelayMicroseconds = 700000;
constexpr LONGLONG kHundredNanosecondsPerMicrosecond = 10;

// The clock's lead for frames of `frameRate`, 100-ns units: the muxer sends the clock's
// references only with the frames, so a frame has arrived when the next one's reference comes;
// that reference must not come after the frame is due. One frame, from 0.7 s up to one second:
// below one frame a second a frame's reference comes a frame later in any case.
LONGLONG TransportStreamClockLead(AVRational frameRate) {
    constexpr LONGLONG kShortest =
        LONGLONG{kTransportStreamDelayMicroseconds} * kHundredNanosecondsPerMicrosecond;  // 0.7 s
    constexpr LONGLONG kLongest = 10000000;                                               // 1 s
    if (frameRate.num <= 0 || frameRate.den <= 0) return kShortest;
    const LONGLONG frame = av_rescale(10000000, frameRate.den, frameRate.num);
    return frame > kShortest && frame <= kLongest ? frame : kShortest;
}

// The failure of an I/O step: its own result, or the error the file met while buffering.
HRESULT WriteResult(int averror, const AVIOContext* file) {
    if (averror < 0) return ResultFromAvError(averror);
    if (file != nullptr && file->error < 0) return ResultFromAvError(file->error);
    return S_OK;
}

}  // namespace

ContainerOutput::~ContainerOutput() {
    DetachFile();
    LeaveNoFramelessFile();
    file.Close();
    avformat_free_context(container);
    container = nullptr;
}

HRESULT ContainerOutput::Open(const std::string& utf8Path, const char* muxerName) {
    const AVOutputFormat* muxer = av_guess_format(muxerName, nullptr, nullptr);
    if (muxer == nullptr) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    HRESULT hr =
        ResultFromAvError(avformat_alloc_output_context2(&container, muxer, nullptr, nullptr));
    if (SUCCEEDED(hr) && container == nullptr) hr = E_OUTOFMEMORY;
    // The file is created (or opened, untouched) here; its bytes are replaced at Begin.
    if (SUCCEEDED(hr)) {
        hr = file.Open(utf8Path, IsCrashSafeMp4Muxer(muxer->name)
                                     ? OutputFile::Use::RecordAndComplete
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
    }
    return hr;
}

const char* ContainerOutput::MuxerName() const {
    return container != nullptr ? container->oformat->name : nullptr;
}

bool ContainerOutput::TakesGlobalHeaders() const {
    return (container->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

bool ContainerOutput::CarriesReorderedFrames() const {
    const char* muxerName = container->oformat->name;
    return std::strcmp(muxerName, "avi") != 0 && std::strcmp(muxerName, "flv") != 0;
}

AVStream* ContainerOutput::AddStream() { return avformat_new_stream(container, nullptr); }

HRESULT ContainerOutput::WriteHeader() {
    AVDictionary* muxerOptions = nullptr;
    const char* muxerName = container->oformat->name;
    if (IsCrashSafeMp4Muxer(muxerName)) {
        // The MP4 family is written fragmented, so that a recording survives its process.
        SetCrashSafeMp4Options(&muxerOptions);
        if (!majorBrand.empty()) av_dict_set(&muxerOptions, "brand", majorBrand.c_str(), 0);
    } else {
        // Every other container takes what it writes to the file at once, so that a killed
        // process loses only what the encoder still held, and a full disk shows at once; a
        // transport stream, written packet by packet, takes each run of packets in one write
        // (RunWriter.h).
        const bool eachRunAtOnce = std::strcmp(muxerName, "mpegts") == 0;
        av_dict_set(&muxerOptions, "flush_packets", eachRunAtOnce ? "0" : "1", 0);
    }
    RunWriter::Pieces pieces =
        IsCrashSafeMp4Muxer(muxerName) ? RunWriter::Pieces::Fragments : RunWriter::Pieces::None;
    // Matroska holds a cluster in memory until it ends. The run writer ends each, between runs,
    // at half a second (which keeps what a killed process loses to about the last second) or
    // at the muxer's own limit of bytes; the muxer ends one by itself only before a key frame.
    if (std::strcmp(muxerName, "matroska") == 0 || std::strcmp(muxerName, "webm") == 0) {
        av_dict_set(&muxerOptions, "cluster_time_limit", std::to_string(INT64_MAX).c_str(), 0);
        av_dict_set(&muxerOptions, "cluster_size_limit", std::to_string(INT_MAX).c_str(), 0);
        pieces = RunWriter::Pieces::Clusters;
    }
    if (std::strcmp(muxerName, "mpegts") == 0) {
        clockLead = TransportStreamClockLead(
            container->nb_streams > 0 ? container->streams[0]->avg_frame_rate : AVRational{0, 1});
        container->max_delay = static_cast<int>(clockLead / kHundredNanosecondsPerMicrosecond);
        // The stream's times keep every decoding time within the delay (PacketTimes.h), so
        // the muxer moves none: frame n is shown at exactly the stream's start plus n / fps.
        container->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    }
    // The header waits in memory for the first frame: only then does an existing file lose
    // its old bytes (OutputFile::Begin).
    const HRESULT hr = Written(avformat_write_header(container, &muxerOptions));
    av_dict_free(&muxerOptions);
    if (SUCCEEDED(hr)) runs.Start(container, pieces);
    return hr;
}

HRESULT ContainerOutput::Begin() {
    if (begun) return S_OK;
    const HRESULT hr = file.Begin();
    if (SUCCEEDED(hr)) {
        begun = true;
    } else {
        writeFailed = true;
    }
    return hr;
}

HRESULT ContainerOutput::WritePacket(AVPacket* packet, bool endsRun) {
    if (bytesBeforeFrames < 0) bytesBeforeFrames = wholeBytes;
    return Written(runs.Write(packet, endsRun));
}

HRESULT ContainerOutput::EndPieceAtPause() { return Written(runs.EndPieceAtPause()); }

void ContainerOutput::FlushHeldPackets() {
    Written(runs.WriteHeld());
    if (container->oformat->flags & AVFMT_ALLOW_FLUSH) Written(av_write_frame(container, nullptr));
}

HRESULT ContainerOutput::Written(int averror) {
    HRESULT hr = WriteResult(averror, container->pb);
    const std::int64_t position = SUCCEEDED(hr) ? avio_tell(container->pb) : wholeBytes;
    // The muxer writes the frames' data only in whole units (a fragment, a cluster, a packet):
    // once a write goes past what came before the first frame, the file holds whole frames, and
    // a file that replaces an existing one takes its name, those frames on stable storage first.
    // (A trailer may then seek back into the header: the frames stay.)
    if (SUCCEEDED(hr) && !holdsFrames && bytesBeforeFrames >= 0 && position > bytesBeforeFrames) {
        avio_flush(container->pb);
        hr = WriteResult(0, container->pb);
        if (SUCCEEDED(hr)) hr = file.Commit();
        holdsFrames = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        wholeBytes = position;
    } else {
        writeFailed = true;
    }
    return hr;
}

void ContainerOutput::LeaveNoFramelessFile() {
    // A header is no video: a file this recording created goes, an existing one stays as it
    // was (or, recorded in place, goes too: its old bytes were cut).
    if (HoldsFrames()) return;
    if (begun) {
        file.Remove();
    } else {
        file.RemoveIfCreated();
    }
}

HRESULT ContainerOutput::DetachFile() {
    if (container == nullptr || container->pb == nullptr) return S_OK;
    avio_flush(container->pb);
    const HRESULT flushed = WriteResult(0, container->pb);
    container->pb = nullptr;  // the file's own, freed with it
    // A write that failed part of the way (a full disk) can leave a fragmented MP4 ending in
    // part of a box, and players refuse a file whose boxes do not add up, the whole of it: the
    // file is cut back to the end of its last whole fragment. A transport stream is cut back to
    // its last whole packet, where a reader finds its synchronisation again.
    const char* muxerName = container->oformat->name;
    if ((writeFailed || FAILED(flushed)) && begun &&
        (IsCrashSafeMp4Muxer(muxerName) || std::strcmp(muxerName, "mpegts") == 0)) {
        file.CutTo(wholeBytes);
    }
    return flushed;
}

HRESULT ContainerOutput::EndWriting() {
    const HRESULT held = Written(runs.WriteHeld());
    const HRESULT trailer = Written(av_write_trailer(container));
    const HRESULT detached = DetachFile();  // the last bytes reach the file
    if (FAILED(held)) return held;
    return FAILED(trailer) ? trailer : detached;
}

HRESULT ContainerOutput::Complete(const AVStream* firstStream, std::int64_t firstFrameTime) {
    const char* muxerName = container->oformat->name;
    // The file is at its name by now (Written); a file without a frame never gets here.
    if (const HRESULT committed = file.Commit(); FAILED(committed)) return committed;
    if (IsCrashSafeMp4Muxer(muxerName)) {
        // The complete fragmented file becomes an ordinary MP4 with one index, in place, its
        // first frame at the time it was given.
        const HRESULT hr = FinishCrashSafeMp4(file, firstFrameTime, muxerName, firstStream);
        // A recording that stays fragmented (the index did not fit) is synced all the same.
        if (FAILED(hr)) file.FlushAndSync();
        return hr;
    }
    const HRESULT hr = file.Complete();  // synced, still at its name, its folder entry synced
    file.DropCachedPages();
    return hr;
}

HRESULT ContainerOutput::Remove() {
    DetachFile();
    return file.Remove();
}

HRESULT ContainerOutput::LeaveUntouched() {
    DetachFile();
    return file.IsCreated() ? file.Remove() : S_OK;
}

HRESULT ContainerOutput::Close() {
    DetachFile();
    LeaveNoFramelessFile();
    return file.Close();
}

}  // namespace compat

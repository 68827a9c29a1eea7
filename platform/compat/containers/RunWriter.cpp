// The packets of a stream given to the muxer a run at a time, fragments ending between runs.
#include "platform/compat/containers/RunWriter.h"

#include "platform/compat/containers/mp4/CrashSafeMp4.h"

#include <algorithm>
#include <cstddef>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

namespace compat {

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
// The most bytes of frames in one Matroska cluster (the muxer's own limit for a file it can
// seek in).
constexpr std::int64_t kLongestClusterBytes = 5 * 1024 * 1024;

}  // namespace

RunWriter::~RunWriter() {
    for (AVPacket*& packet : held) av_packet_free(&packet);
    av_packet_free(&lastOfRun);
}

void RunWriter::Start(AVFormatContext* startedMuxer, Pieces writtenPieces) {
    muxer = startedMuxer;
    pieces = writtenPieces;
    // The fragment ends only where the writer says (WriteRun), never at a key frame inside a run.
    if (pieces == Pieces::Fragments) av_opt_set(muxer->priv_data, "movflags", "-frag_keyframe", 0);
}

int RunWriter::Write(AVPacket* packet, bool endsRun) {
    AVPacket* kept = av_packet_alloc();
    if (kept == nullptr) return AVERROR(ENOMEM);
    av_packet_move_ref(kept, packet);
    try {
        held.push_back(kept);
    } catch (...) {
        av_packet_free(&kept);
        return AVERROR(ENOMEM);
    }
    return endsRun ? WriteRun() : 0;
}

int RunWriter::WriteHeld() {
    int result = WriteRun();
    const int last = WriteLastOfRun(AV_NOPTS_VALUE);
    if (result >= 0) result = last;
    const int ended = EndPiece();
    return result < 0 ? result : ended;
}

int RunWriter::WriteLastOfRun(std::int64_t nextDts) {
    if (lastOfRun == nullptr) return 0;
    if (nextDts != AV_NOPTS_VALUE && nextDts > lastOfRun->dts)
        lastOfRun->duration = std::min(lastOfRun->duration, nextDts - lastOfRun->dts);
    const int result = GiveToMuxer(lastOfRun);
    av_packet_free(&lastOfRun);
    return result;
}

int RunWriter::GiveToMuxer(AVPacket* packet) {
    int result = 0;
    if (pieces == Pieces::Fragments) {
        result = av_opt_set_int(muxer->priv_data, "frag_duration", endBeforeNext ? 1 : 0, 0);
        endBeforeNext = false;
    }
    if (result >= 0) result = av_interleaved_write_frame(muxer, packet);
    return result < 0 ? result : 0;
}

int RunWriter::EndPiece() {
    if (pieces == Pieces::None || !pieceOpen) return 0;
    pieceOpen = false;
    const int ended = av_write_frame(muxer, nullptr);
    return ended < 0 ? ended : 0;
}

int RunWriter::EndPieceAtPause() {
    // The next packet comes after a pause: its decoding time is not known yet, only that it is
    // later (a unit of the stream's time base at least).
    const int last = lastOfRun != nullptr ? WriteLastOfRun(lastOfRun->dts + 1) : 0;
    if (last < 0 || !pieceOpen) return last;
    const bool firstFragment = pieces == Pieces::Fragments && !fragmentEnded;
    int ended = EndPiece();
    // The muxer writes its index (delayed until the first fragment ends) at its first flush,
    // and the fragment itself at the next one.
    if (ended >= 0 && firstFragment) ended = av_write_frame(muxer, nullptr);
    if (pieces == Pieces::Fragments) {
        fragmentEnded = true;
        // The next fragment is told to start at its own first packet's decoding time rather
        // than where the last sample of this one ends.
        av_opt_set(muxer->priv_data, "movflags", "+frag_discont", 0);
    }
    return ended < 0 ? ended : 0;
}

int RunWriter::WriteRun() {
    if (held.empty()) return 0;
    const AVRational timeBase = muxer->streams[held.front()->stream_index]->time_base;
    const AVPacket* last = held.back();
    const std::int64_t runEnd = last->dts + last->duration;
    // How the piece's time up to the run's end compares with the longest piece.
    const auto comparedWithLongest = [&] {
        return av_compare_ts(runEnd - pieceStart, timeBase, kCrashSafeFragmentMicroseconds,
                             kMicroseconds);
    };
    const bool endBefore =
        pieceOpen && ((held.front()->flags & AV_PKT_FLAG_KEY) != 0 || comparedWithLongest() > 0);
    // The last packet of the run before lasts up to this run's first.
    int result = WriteLastOfRun(held.front()->dts);
    // Matroska's cluster is ended here; the MP4 muxer ends its fragment itself before the run's
    // first packet, told by its longest fragment (the shortest there is, or none at all): so the
    // fragment's last sample lasts up to that packet, however long the pause between them.
    if (result >= 0 && endBefore && pieces == Pieces::Clusters) result = EndPiece();
    if (endBefore || !pieceOpen) {
        pieceOpen = pieces != Pieces::None;
        pieceStart = held.front()->dts;
        pieceBytes = 0;
    }
    if (pieces == Pieces::Fragments && endBefore) {
        endBeforeNext = true;  // at the run's first packet
        fragmentEnded = true;
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        AVPacket*& packet = held[i];
        pieceBytes += packet->size;
        if (pieces == Pieces::Fragments && i + 1 == held.size()) {
            lastOfRun = packet;  // written once the next packet's decoding time is known
            packet = nullptr;
            break;
        }
        if (result >= 0) result = GiveToMuxer(packet);
        av_packet_free(&packet);
    }
    held.clear();
    if (result >= 0 && pieces == Pieces::Clusters &&
        (comparedWithLongest() >= 0 || pieceBytes >= kLongestClusterBytes)) {
        result = EndPiece();
    }
    // The run reaches the file in one write where it fits the buffer.
    if (result >= 0 && pieces == Pieces::None && muxer->pb != nullptr) avio_flush(muxer->pb);
    return result < 0 ? result : 0;
}

}  // namespace compat

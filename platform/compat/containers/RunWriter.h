// The packets of a recording's stream given to the muxer a run at a time, so that whatever a
// killed process leaves in the file holds the first frames with no gap.
//
// An encoder that reorders (B-frames; libx265's leading frames, shown before the open key frame
// they follow) hands out a frame before some frames shown earlier: a file that ended there would
// hold frames with holes just before its last one. A run ends with a packet by which every frame
// shown before it has been handed out. The writer holds packets until their run ends, then gives
// the run to the muxer whole:
//   - a container written in pieces that the muxer holds in memory until they end (a crash-safe
//     MP4's fragments, Matroska's clusters) has each piece ended between two runs only, the
//     muxer told to end none by itself: before a run that starts with a key frame or would
//     take the piece past kCrashSafeFragmentMicroseconds; a Matroska cluster also after a run
//     that brings it there or to the muxer's own limit of bytes;
//   - every other container takes the run to the file in one write where it fits the I/O
//     context's buffer (a transport stream, which writes each packet as it comes).
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_RUNWRITER_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_RUNWRITER_H

#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace compat {

class RunWriter {
public:
    RunWriter() = default;
    // Frees the packets still held (a recording that is not finished loses them).
    ~RunWriter();

    RunWriter(const RunWriter&) = delete;
    RunWriter& operator=(const RunWriter&) = delete;

    // How the container takes the packets.
    enum class Pieces {
        None,       // packet by packet, straight to the file
        Fragments,  // a crash-safe MP4 (SetCrashSafeMp4Options), whose muxer is told before each
                    // packet whether to end its fragment there (it then ends none by itself)
        Clusters,   // Matroska, whose clusters this writer ends (the muxer only before a key
                    // frame, where a run starts)
    };

    // Writes into `muxer` (after its header; not owned), whose one stream's packets come in
    // decoding order, in `pieces`.
    void Start(AVFormatContext* muxer, Pieces pieces);

    // Takes `packet` (its stream index and times set; the writer takes its content and leaves it
    // blank): `endsRun` when every frame shown before it has been given with it or before. The
    // run it ends goes to the muxer. Returns 0 or the first negative AVERROR of the writes
    // (AVERROR(ENOMEM) when a packet cannot be held).
    int Write(AVPacket* packet, bool endsRun);

    // The host pauses: the piece in progress ends now, with every whole run it holds (the run
    // still to be completed stays held). A fragmented MP4's next fragment then starts at its
    // own first packet's time, however long the pause. Returns 0 or a negative AVERROR.
    int EndPieceAtPause();

    // The packets held go to the muxer as they are (the recording ends without the rest of
    // their run), and a piece in progress ends. Returns 0 or a negative AVERROR.
    int WriteHeld();

private:
    // Gives the held packets to the muxer, ending the piece before or after them as above.
    int WriteRun();
    // Ends the piece in progress, if it holds a packet.
    int EndPiece();
    // Gives lastOfRun to the muxer, if any, lasting at most up to `nextDts` (AV_NOPTS_VALUE:
    // its own duration).
    int WriteLastOfRun(std::int64_t nextDts);
    // Gives `packet` to the muxer, a crash-safe MP4's telling it whether to end its fragment
    // first (endBeforeNext). Returns 0 or a negative AVERROR.
    int GiveToMuxer(AVPacket* packet);

    AVFormatContext* muxer = nullptr;
    Pieces pieces = Pieces::None;
    std::vector<AVPacket*> held;  // owned: the run so far, in decoding order
    // The piece in progress: whether it holds a packet, the decoding time of its first one
    // (stream time base), and the bytes of its packets.
    bool pieceOpen = false;
    std::int64_t pieceStart = 0;
    std::int64_t pieceBytes = 0;
    bool fragmentEnded = false;  // a fragment of the MP4 has ended (its index is written)
    // Owned, a crash-safe MP4's: the last packet of the last whole run, which the muxer is
    // given once the next packet's decoding time is known, lasting no longer than up to it
    // (the muxer counts each sample's time from the durations before it, and moves a packet
    // that comes before the end of the one before).
    AVPacket* lastOfRun = nullptr;
    // The fragment ends before the next packet given to the muxer (the first of a run).
    bool endBeforeNext = false;
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_RUNWRITER_H

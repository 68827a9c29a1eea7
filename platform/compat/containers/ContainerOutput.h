// The container output of one recording: the libavformat muxer, the file it writes
// (files/OutputFile.h), its header and trailer, the packets of its streams, and the completion
// of the file at the close.
//
// Each stream's encoder adds its own stream and hands its packets over; the output knows
// nothing of encoders, so that another stream joins the recording without touching the others.
// Its steps, in order, on one thread at a time:
//     Open          the muxer, and the file (created here, or opened untouched: OutputFile.h);
//     AddStream     once for each stream, described by its encoder before the header;
//     WriteHeader   the muxer's settings and its header, held in memory until Begin;
//     Begin         the first frame of any stream has come: writing starts (an existing
//                   file's bytes stay until the new recording takes its name: OutputFile.h);
//     WritePacket   each packet, held until its run of frames is whole (RunWriter.h), then
//                   interleaved by the muxer and taken to the file (the MP4 family fragment by
//                   fragment, Matroska cluster by cluster), synced every kSyncIntervalSeconds;
//                   the first whole frames in the file put it at the name (OutputFile::Commit);
//     EndWriting    the trailer, and the last bytes to the file;
//     Complete      the file completed in place (a crash-safe MP4 gets its one index:
//                   containers/mp4/CrashSafeMp4.h), or Remove for a recording without a frame;
//     Close         the file closed.
// Destroying the output closes the file as it is (FlushHeldPackets first writes what the muxer
// holds of an unfinished recording). Closed or destroyed, a recording whose file holds no whole
// frame (a stream set-up that failed, an encoder that failed at the first frame, a first
// fragment that did not fit on the disk) leaves no file: one it created is removed, an existing
// one stays byte for byte.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CONTAINEROUTPUT_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CONTAINEROUTPUT_H

#include "platform/MediaPlatform.h"
#include "platform/compat/containers/RunWriter.h"
#include "platform/compat/files/OutputFile.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace compat {

class ContainerOutput {
public:
    ContainerOutput() = default;
    // Frees the muxer and closes the file, finished or not (see above).
    ~ContainerOutput();

    ContainerOutput(const ContainerOutput&) = delete;
    ContainerOutput& operator=(const ContainerOutput&) = delete;

    // Prepares the libavformat muxer `muxerName` ("mp4", "matroska", ...) and opens the file at
    // `utf8Path`, taken literally as a local path: created when new, else opened and locked
    // with its bytes untouched (OutputFile.h); the MP4 major brand follows the name's extension
    // (ContainerChoice.h). Returns S_OK, or the failure of OutputFile::Open
    // (HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), E_ACCESSDENIED,
    // HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), ...); MF_E_UNSUPPORTED_BYTESTREAM_TYPE for a
    // muxer this FFmpeg does not have; E_OUTOFMEMORY.
    HRESULT Open(const std::string& utf8Path, const char* muxerName);

    // After Open: the muxer's name ("mp4", "matroska", ...); null before.
    const char* MuxerName() const;
    // After Open: whether the container takes each stream's parameters in its header (the
    // encoders then put them there rather than in each key frame).
    bool TakesGlobalHeaders() const;
    // After Open: whether the container carries frames decoded in another order than shown. AVI
    // and FLV give a frame one time only (AVI none at all, FLV its decoding time as the time
    // shown): such frames would come out late or without a time there.
    bool CarriesReorderedFrames() const;
    // After WriteHeader: how far the container's own clock runs behind the decoding times, in
    // 100-ns units, for a container that sends one with the frames: a transport stream's clock
    // (its clock references, PCR) starts at zero and comes with every frame decoded from time 0
    // on (before that, with key frames only), 0.7 s behind, or a frame behind where a frame is
    // longer, up to one second (so that each frame has arrived by the reference that comes with
    // the next one). 0 for every other container.
    LONGLONG ClockLead() const { return clockLead; }

    // A new stream of the container, to be described by its encoder before WriteHeader; owned by
    // the container. Null when there is no memory for it.
    AVStream* AddStream();

    // Writes the container's header with the muxer's settings: the MP4 family fragmented (so
    // that a recording survives its process) with its major brand; every other container taking
    // each run of packets to the file as it comes, Matroska in clusters of half a second, a
    // transport stream with its clock started ahead (ClockLead, by the rate the stream was given).
    // The header waits in memory for Begin. Returns S_OK or the muxer's failure (which may change
    // the streams' time bases: the header sets the ones in use).
    HRESULT WriteHeader();

    // The first frame has come: the file's old bytes go and the header written so far reaches
    // it (OutputFile::Begin). Once only (later calls return S_OK); returns S_OK or the failure
    // of the write.
    HRESULT Begin();
    // Whether Begin succeeded: the file holds a recording, possibly unfinished.
    bool Begun() const { return begun; }

    // Writes one packet of a stream (its stream index and times set, in that stream's time
    // base; the packets in decoding order); the output takes its content and leaves it blank.
    // `endsRun`: every frame shown before it has been written with it or before; until then it
    // is held (RunWriter.h). Returns S_OK or the failure of the write
    // (HRESULT_FROM_WIN32(ERROR_DISK_FULL), ...).
    HRESULT WritePacket(AVPacket* packet, bool endsRun);

    // While writing, when the host pauses: the piece in progress (a crash-safe MP4's fragment, a
    // Matroska cluster) ends, and what it holds reaches the file (RunWriter::EndPieceAtPause).
    // Returns S_OK or the failure of the write.
    HRESULT EndPieceAtPause();

    // For a recording that is not finished (after WriteHeader, without EndWriting): the packets
    // held and those the muxer still holds go to the file, where the container allows it (a
    // Matroska file or a fragmented MP4 then plays up to them).
    void FlushHeldPackets();

    // Writes the packets held and the trailer, which ends what was written even after a failed
    // write, and flushes the last bytes to the file (a full disk may show here). After a failed
    // write, a crash-safe MP4 is cut back to its last whole fragment, a transport stream to its
    // last whole packet. Returns the first failure, or S_OK.
    HRESULT EndWriting();

    // After EndWriting: completes the finished recording in place, its first frame at
    // `firstFrameTime` in the time base of `firstStream` (the stream whose frame came first): a
    // crash-safe MP4 becomes an ordinary MP4 with one index (FinishCrashSafeMp4; one that stays
    // fragmented, as when the index did not fit, is synced all the same); any other file is
    // synced, its name checked to still refer to it and its folder entry synced. Returns S_OK,
    // HRESULT_FROM_WIN32(ERROR_FILE_INVALID) when the name no longer refers to the recording's
    // file (what is at the name is left alone), or the failure of syncing or completing.
    HRESULT Complete(const AVStream* firstStream, std::int64_t firstFrameTime);

    // After EndWriting, for a recording without a frame (a header is no video): a file it
    // created is removed, an existing one stays as it was (OutputFile::Remove). Returns S_OK or
    // HRESULT_FROM_WIN32(ERROR_FILE_INVALID).
    HRESULT Remove();

    // Before Begin, at the close: no frame came and the file was never touched. One this
    // recording created is removed; one that was there stays as it was. Returns S_OK or the
    // failure of the removal.
    HRESULT LeaveUntouched();

    // Whether the file holds whole frames: a write went past what came before the first packet.
    bool HoldsFrames() const { return holdsFrames; }

    // Detaches the file from the muxer (flushing what it holds) and closes it; a file without a
    // frame is left as the recording found it (above). Returns the failure of closing the file,
    // if any.
    HRESULT Close();

private:
    // The result of a write to the file (`averror` and the file's own error), keeping track of
    // how far the file is whole.
    HRESULT Written(int averror);
    // Flushes what the muxer's I/O context holds to the file and detaches it; returns the
    // result of the writes. After a failed write, a crash-safe MP4 is cut back to its last whole
    // fragment, a transport stream to its last whole packet. The file itself stays open.
    HRESULT DetachFile();
    // A file without a frame: removed if this recording created it, else left as it was.
    void LeaveNoFramelessFile();

    AVFormatContext* container = nullptr;  // owned, with its file (container->pb) once opened
    OutputFile file;                       // the recording's file, from Open to Close
    RunWriter runs;                        // the packets on their way to the muxer
    std::string majorBrand;    // the MP4 major brand chosen for the file's name; empty: the muxer's
    bool begun = false;        // the file holds a recording, possibly unfinished (the header
                               // reaches it with the first frame)
    bool writeFailed = false;  // a write to the file failed
    LONGLONG clockLead = 0;    // 100-ns units (ClockLead)
    std::int64_t wholeBytes = 0;  // bytes written when the last write succeeded (a crash-safe
                                  // MP4 flushes each write to the file)
    std::int64_t bytesBeforeFrames = -1;  // wholeBytes when the first packet came; -1: none yet
    bool holdsFrames = false;             // HoldsFrames
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_CONTAINEROUTPUT_H

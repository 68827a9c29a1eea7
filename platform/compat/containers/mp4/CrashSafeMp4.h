// Crash-safe MP4: .mp4, .mov, .m4v, .3gp and .3g2 files that survive the death of the recording
// process and are ordinary MP4 files once the recording is finished.
//
// A classic MP4 keeps its only index (the `moov` box) at the end, written by the trailer: a
// process that is killed, crashes or never finishes leaves a file that no player opens. So
// while a recording runs, the muxer writes a fragmented file instead: an index without samples
// up front, then one self-describing fragment (`moof` + `mdat`) every half second of video.
// Whatever happens to the process, every fragment completed before it stays playable.
//
// When the recording finishes, FinishCrashSafeMp4 completes the file in place, without moving
// or copying its media: the muxer writes the index of an ordinary MP4 (one `moov` describing
// every sample where it already is, every frame at its own time), which is appended as a `free`
// box and synced, then named `moov` and synced; last, the file's first bytes become the muxer's
// `ftyp` for an ordinary file and one `mdat` header spanning everything up to the index (the
// leading index and the fragments are hidden inside it), and are synced. A crash or a failure at
// any moment leaves a file that plays every frame: fragmented before the last step, ordinary
// after it. A recording cut short is finished the same way, its index made before it is cut back
// to its last whole fragment (CutShortMp4.h).
//
// Use, around the libavformat calls of a recording into an OutputFile opened for
// Use::RecordAndComplete:
//     AVDictionary* options = nullptr;
//     const bool crashSafe = IsCrashSafeMp4Muxer(context->oformat->name);
//     if (crashSafe) SetCrashSafeMp4Options(&options);
//     context->pb = file.Writer(); avformat_write_header(context, &options);   ... packets ...
//     av_write_trailer(context); file.FlushAndSync();   (both succeeded)
//     if (crashSafe) hr = FinishCrashSafeMp4(file, firstFramePts, context->oformat->name);
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CRASHSAFEMP4_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CRASHSAFEMP4_H

#include "platform/MediaPlatform.h"
#include "platform/compat/containers/mp4/FragmentReader.h"
#include "platform/compat/files/OutputFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVDictionary;
struct AVStream;

namespace compat {

// Longest stretch of video, in microseconds, that one fragment holds. A process that dies loses
// the fragment in progress plus the frames the encoder and the queue before it still hold (a
// few tenths of a second): half a second here keeps the whole loss to about one second.
constexpr int kCrashSafeFragmentMicroseconds = 500000;

// Whether a recording with the libavformat muxer `muxerName` is written crash-safe: true for
// "mp4", "mov", "3gp" and "3g2" (the muxers of .mp4, .m4v, .mov, .3gp and .3g2); false for any
// other and for null.
bool IsCrashSafeMp4Muxer(const char* muxerName);

// The same for a recording into `utf8Path`, whose muxer follows the extension
// (ContainerChoice.h): true for .mp4, .mov, .m4v, .3gp and .3g2, in any letter case.
bool IsCrashSafeMp4Path(const std::string& utf8Path);

// Adds to `*muxerOptions` (an AVDictionary the caller owns and frees; it may be null and is
// then allocated) the options of libavformat's mov/mp4 muxer that make it write a fragmented
// file: an empty index first, fragments cut at keyframes and at least every
// kCrashSafeFragmentMicroseconds, each pushed to the file as soon as it is complete. Pass the
// dictionary to avformat_write_header. Other entries of the dictionary are kept.
void SetCrashSafeMp4Options(AVDictionary** muxerOptions);

// Turns the finished fragmented recording in `file` (its trailer written and flushed) into an
// ordinary MP4 with the same packets and time base, in place (the file keeps its inode, owner
// and permissions; the extra room it needs is the index's). `firstFrameTime` is the presentation
// time the recording's first frame was given, in ticks of the stream's time base as
// avformat_write_header left it (0 for a recording that starts at 0): the fragmented file does not
// keep it (its muxer starts every recording at decoding time 0), and all time stamps are moved back
// by one amount so that the first frame is there again, and frame n of a recording at fps frames
// per second at exactly n / fps seconds after it. `muxerName` names the libavformat muxer of the
// result ("mp4", "mov", "ipod", ...): the one the recording was written with. `recorded`, when
// given, is the stream as the recording described it to its muxer: its side data (the encoder's
// rate buffer, stated in the btrt box), which the fragmented file does not keep, go into the
// result.
//
// Returns S_OK when the file is the ordinary MP4, synced, at its name. Otherwise:
//   HRESULT_FROM_WIN32(ERROR_DISK_FULL) (0x80070070)    no room for the index: the file is the
//                                                       complete fragmented recording, as it was;
//   HRESULT_FROM_WIN32(ERROR_FILE_INVALID) (0x800703EE) the name no longer refers to the file
//                                                       (the file itself is completed);
//   E_OUTOFMEMORY, or E_FAIL for a file that is not a fragmented recording of this module, or
//   whose codec configuration the index would not repeat (PrepareCrashSafeMp4Completion; left
//   untouched), and the failures of writing and syncing (the file then plays all the same).
HRESULT FinishCrashSafeMp4(OutputFile& file, std::int64_t firstFrameTime, const char* muxerName,
                           const AVStream* recorded);

// What completing a fragmented recording in place writes, all made before a byte changes.
struct Mp4Completion {
    std::int64_t indexAt = 0;         // where the index goes: the recording's end, in bytes
    std::vector<std::uint8_t> index;  // the complete index, a moov box
    std::vector<std::uint8_t> start;  // the finished file's first bytes
};

// FinishCrashSafeMp4 in its two halves, for a recording that is first cut back (CutShortMp4.h).
// The first makes the completion of the fragmented recording held by the first `recordingBytes`
// bytes of `file` (-1: all of it; what follows is read as if it were not there), changing
// nothing: S_OK, or the failures of FinishCrashSafeMp4 before its first write (E_FAIL for a
// file that is not a fragmented recording of this module, the muxer's refusal of its samples,
// E_OUTOFMEMORY, the failures of reading; E_FAIL too when the recording's sample description
// holds no configuration box whole, avcC, hvcC, av1C or vpcC, or when the index would describe
// the codec otherwise than the recording does: its configuration box not the recording's, byte
// for byte). The second writes it into `file`, whose first completion->indexAt bytes are the
// recording and nothing after them, in the synced steps of FinishCrashSafeMp4, and returns as it
// does.
HRESULT PrepareCrashSafeMp4Completion(OutputFile& file, std::int64_t recordingBytes,
                                      std::int64_t firstFrameTime, const char* muxerName,
                                      const AVStream* recorded, Mp4Completion* completion);
HRESULT WriteCrashSafeMp4Completion(OutputFile& file, Mp4Completion* completion);

// The same for the existing fragmented file at `utf8Path`, opened here (OutputFile::Use::Complete);
// `muxerName` null picks the one of the name's extension. Also returns the failures of
// OutputFile::Open: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002) for no file at
// `utf8Path`, E_ACCESSDENIED (0x80070005) for a file that cannot be read and written, ...
HRESULT FinishCrashSafeMp4(const std::string& utf8Path, std::int64_t firstFrameTime,
                           const char* muxerName = nullptr);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CRASHSAFEMP4_H

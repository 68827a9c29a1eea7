// Crash-safe MP4: .mp4, .mov and .m4v files that survive the death of the recording process
// and are ordinary MP4 files once the recording is finished.
//
// A classic MP4 keeps its only index (the `moov` box) at the end, written by the trailer: a
// process that is killed, crashes or never finishes leaves a file that no player opens. So
// while a recording runs, the muxer writes a fragmented file instead: an index without samples
// up front, then one self-describing fragment (`moof` + `mdat`) every half second of video.
// Whatever happens to the process, every fragment completed before it stays playable.
//
// When the recording finishes, FinishCrashSafeMp4 copies the packets, unchanged, into an
// ordinary MP4 beside the file (one `moov` describing every sample, no fragments, every frame at
// its own time), and replaces the fragmented file with it in one rename(2). A crash or a
// failure at that stage still leaves the complete fragmented file in place, under its name.
//
// Use, around the libavformat calls of a recording into `utf8Path`:
//     AVDictionary* options = nullptr;
//     const bool crashSafe = IsCrashSafeMp4Muxer(context->oformat->name);
//     if (crashSafe) SetCrashSafeMp4Options(&options);
//     avformat_write_header(context, &options);   ... packets ...
//     av_write_trailer(context); avio_closep(&context->pb);   (both succeeded)
//     if (crashSafe) hr = FinishCrashSafeMp4(utf8Path, firstFramePts, context->oformat->name);
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CRASHSAFEMP4_H
#define FRAMEWRITER_PLATFORM_COMPAT_CRASHSAFEMP4_H

#include "platform/MediaPlatform.h"

#include <cstdint>
#include <string>

struct AVDictionary;

// Longest stretch of video, in microseconds, that one fragment holds. A process that dies loses
// the fragment in progress plus the frames the encoder and the queue before it still hold (a
// few tenths of a second): half a second here keeps the whole loss to about one second.
constexpr int kCrashSafeFragmentMicroseconds = 500000;

// Whether a recording with the libavformat muxer `muxerName` is written crash-safe: true for
// "mp4" and "mov" (the muxers of .mp4, .m4v and .mov); false for any other and for null.
bool IsCrashSafeMp4Muxer(const char* muxerName);

// The same for a recording into `utf8Path`, whose muxer follows the extension
// (ContainerChoice.h): true for .mp4, .mov and .m4v, in any letter case.
bool IsCrashSafeMp4Path(const std::string& utf8Path);

// Adds to `*muxerOptions` (an AVDictionary the caller owns and frees; it may be null and is
// then allocated) the options of libavformat's mov/mp4 muxer that make it write a fragmented
// file: an empty index first, fragments cut at keyframes and at least every
// kCrashSafeFragmentMicroseconds, each pushed to the file as soon as it is complete. Pass the
// dictionary to avformat_write_header. Other entries of the dictionary are kept.
void SetCrashSafeMp4Options(AVDictionary** muxerOptions);

// Turns the finished fragmented file at `utf8Path` (its trailer written and its AVIOContext
// closed) into an ordinary MP4 with the same packets, time base and file permissions, replacing
// the file atomically. `firstFrameTime` is the presentation time the recording's first frame was
// given, in ticks of the stream's time base as avformat_write_header left it (0 for a recording
// that starts at 0): the fragmented file does not keep it (its muxer starts every recording at
// decoding time 0), and all time stamps are moved back by one amount so that the first frame is
// there again, and frame n of a recording at fps frames per second at exactly n / fps seconds
// after it. When `utf8Path` is a symbolic link, the file it names is replaced and the link is
// kept. `muxerName` names the libavformat muxer of the result ("mp4", "mov", "ipod", ...): the
// one the recording was written with; null picks the one libavformat chooses for the name.
//
// Returns S_OK when the file at `utf8Path` is the ordinary MP4. Otherwise the file is left as
// it was (the complete fragmented recording, still playable), no temporary file is left behind,
// and the result is:
//   HRESULT_FROM_WIN32(ERROR_DISK_FULL) (0x80070070)    no room for the copy;
//   E_ACCESSDENIED (0x80070005)                         the folder cannot be written;
//   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002)  no file at `utf8Path`;
//   E_OUTOFMEMORY, or E_FAIL for a file that is not a readable MP4 and other failures.
HRESULT FinishCrashSafeMp4(const std::string& utf8Path, std::int64_t firstFrameTime,
                           const char* muxerName = nullptr);

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CRASHSAFEMP4_H

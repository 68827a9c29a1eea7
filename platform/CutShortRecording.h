// Completing a recording that was cut short (its process killed, or its close failed), in place,
// by the file's container: the MP4 family as the close completes it (CrashSafeMp4.h), Matroska
// and WebM by their duration (CutShortMatroska.h).
#ifndef FRAMEWRITER_PLATFORM_CUTSHORTRECORDING_H
#define FRAMEWRITER_PLATFORM_CUTSHORTRECORDING_H

#include "platform/MediaPlatform.h"

#include <string>

// Completes the recording at `utf8Path`, chosen by its extension as a recording's container is:
// .mp4, .m4v, .mov, .3gp and .3g2 by CompleteCutShortMp4, .mkv and .webm (Matroska) by
// CompleteCutShortMatroska; a .ts needs nothing (every whole packet plays, and nothing at its
// end says its length). The file is opened and locked as a recording opens it
// (OutputFile::Use::Complete). Returns S_OK when the file was completed, S_FALSE when it was
// complete already (left as it is), or:
//   MF_E_UNSUPPORTED_BYTESTREAM_TYPE (0xC00D36C4)     an .avi, an .flv or a name of no container
//                                                     (the words of the failure say what is
//                                                     completed);
//   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_ACCESSDENIED,
//   HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) (a
//   recording holds the file), ...: the failures
//                                                     of OutputFile::Open;
//   MF_E_INVALID_FILE_FORMAT, MF_E_SINK_NO_SAMPLES_PROCESSED and the failures of writing and
//   syncing, as the two completions say.
HRESULT CompleteCutShortRecording(const std::string& utf8Path);

#endif  // FRAMEWRITER_PLATFORM_CUTSHORTRECORDING_H

// Result codes of the Linux platform for the failures of the system and of FFmpeg's libraries.
//
// A failure that has a platform meaning keeps it, so that a host sees the same code on every
// system: a missing folder is HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), a full disk
// HRESULT_FROM_WIN32(ERROR_DISK_FULL), a refused permission E_ACCESSDENIED. Anything else is
// E_FAIL.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_RESULTCODES_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_RESULTCODES_H

#include "platform/MediaPlatform.h"

namespace compat {

// The result for an errno value met while creating or writing a file; S_OK for 0.
HRESULT ResultFromErrno(int error);

// The result for a libavformat/libavcodec/libavutil return value: S_OK when it is not negative,
// the errno mapping for AVERROR(errno), and the nearest platform code for FFmpeg's own errors.
HRESULT ResultFromAvError(int averror);

// The result for the error number pthread_create returned; S_OK for 0. A thread the system will
// not give (EAGAIN: the user's or the container's limit of processes and threads, or the
// system's) is HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED), no memory for its stack
// E_OUTOFMEMORY.
HRESULT ResultFromThreadCreation(int error);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_RESULTCODES_H

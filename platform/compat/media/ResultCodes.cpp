// Result-code mapping from errno and AVERROR values.
#include "platform/compat/media/ResultCodes.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace compat {

namespace {

// Win32 error numbers that have no name in MediaPlatform.h.
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorWriteFault = 29;
constexpr DWORD kErrorFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
constexpr DWORD kErrorFileTooLarge = 223;
constexpr DWORD kErrorMaxThreadsReached = 164;  // "No more threads can be created in the system."
// "The name of the file cannot be resolved by the system.": the platform's answer to a name
// that leads through too many links (reparse points).
constexpr DWORD kErrorCantResolveFilename = 1921;

}  // namespace

HRESULT ResultFromErrno(int error) {
    switch (error) {
    case 0: return S_OK;
    // Creating a file whose folder is missing, or whose "folder" is a file.
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // Also a read-only file system, and a name that is a folder: the platform refuses
    // both as a denied access.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EFBIG: return HRESULT_FROM_WIN32(kErrorFileTooLarge);
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(kErrorFilenameTooLong);
    case ELOOP: return HRESULT_FROM_WIN32(kErrorCantResolveFilename);
    case EMFILE:
    case ENFILE: return HRESULT_FROM_WIN32(kErrorTooManyOpenFiles);
    case EIO: return HRESULT_FROM_WIN32(kErrorWriteFault);
    case ENOMEM: return E_OUTOFMEMORY;
    case EINVAL: return E_INVALIDARG;
    default: return E_FAIL;
    }
}

HRESULT ResultFromAvError(int averror) {
    if (averror >= 0) return S_OK;
    switch (averror) {
    case AVERROR_ENCODER_NOT_FOUND: return MF_E_TOPO_CODEC_NOT_FOUND;
    case AVERROR_MUXER_NOT_FOUND: return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    case AVERROR_PROTOCOL_NOT_FOUND: return E_INVALIDARG;
    default: break;
    }
    // AVERROR(e) is -e for every errno value e; FFmpeg's own codes are tags far below that.
    if (averror > -4096) return ResultFromErrno(-averror);
    return E_FAIL;
}

HRESULT ResultFromThreadCreation(int error) {
    switch (error) {
    case 0: return S_OK;
    case EAGAIN: return HRESULT_FROM_WIN32(kErrorMaxThreadsReached);
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

}  // namespace compat

/* The header's named result codes as a C89 program sees them: integer constant expressions of
 * type int32_t, negative for a failure, each usable as a case label (two of the same value would
 * not compile). Compiled as C89 on every system the library is built for. */
#include "include/framewriter.h"

/* Fails to compile unless the failures of each facility are negative numbers in C as well. */
typedef char FailuresAreNegativeInC[FRAMEWRITER_E_INVALIDARG < 0 && FRAMEWRITER_E_UNEXPECTED < 0 &&
                                            FRAMEWRITER_E_WRONG_THREAD < 0 &&
                                            FRAMEWRITER_E_TOPO_CODEC_NOT_FOUND < 0
                                        ? 1
                                        : -1];

/* The platform's name of a named code, as the C compiler takes the constants; 0 for another. */
const char* PlatformNameInC(int32_t code);

const char* PlatformNameInC(int32_t code) {
    switch (code) {
    case FRAMEWRITER_S_OK: return "S_OK";
    case FRAMEWRITER_E_INVALIDARG: return "E_INVALIDARG";
    case FRAMEWRITER_E_POINTER: return "E_POINTER";
    case FRAMEWRITER_E_HANDLE: return "E_HANDLE";
    case FRAMEWRITER_E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case FRAMEWRITER_E_FAIL: return "E_FAIL";
    case FRAMEWRITER_E_UNEXPECTED: return "E_UNEXPECTED";
    case FRAMEWRITER_E_NOTIMPL: return "E_NOTIMPL";
    case FRAMEWRITER_E_ACCESSDENIED: return "E_ACCESSDENIED";
    case FRAMEWRITER_E_FILE_NOT_FOUND: return "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)";
    case FRAMEWRITER_E_PATH_NOT_FOUND: return "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)";
    case FRAMEWRITER_E_DISK_FULL: return "HRESULT_FROM_WIN32(ERROR_DISK_FULL)";
    case FRAMEWRITER_E_TOO_MANY_OPEN_FILES: return "HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)";
    case FRAMEWRITER_E_WRITE_FAULT: return "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)";
    case FRAMEWRITER_E_FILENAME_EXCED_RANGE:
        return "HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)";
    case FRAMEWRITER_E_CANT_RESOLVE_FILENAME:
        return "HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)";
    case FRAMEWRITER_E_FILE_TOO_LARGE: return "HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)";
    case FRAMEWRITER_E_SHARING_VIOLATION: return "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)";
    case FRAMEWRITER_E_BAD_FILE_TYPE: return "HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)";
    case FRAMEWRITER_E_FILE_INVALID: return "HRESULT_FROM_WIN32(ERROR_FILE_INVALID)";
    case FRAMEWRITER_E_MAX_THRDS_REACHED: return "HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)";
    case FRAMEWRITER_E_CHANGED_MODE: return "RPC_E_CHANGED_MODE";
    case FRAMEWRITER_E_WRONG_THREAD: return "RPC_E_WRONG_THREAD";
    case FRAMEWRITER_E_PLATFORM_NOT_INITIALIZED: return "MF_E_PLATFORM_NOT_INITIALIZED";
    case FRAMEWRITER_E_BUFFERTOOSMALL: return "MF_E_BUFFERTOOSMALL";
    case FRAMEWRITER_E_INVALIDREQUEST: return "MF_E_INVALIDREQUEST";
    case FRAMEWRITER_E_INVALIDSTREAMNUMBER: return "MF_E_INVALIDSTREAMNUMBER";
    case FRAMEWRITER_E_INVALIDMEDIATYPE: return "MF_E_INVALIDMEDIATYPE";
    case FRAMEWRITER_E_NOT_INITIALIZED: return "MF_E_NOT_INITIALIZED";
    case FRAMEWRITER_E_INVALIDTYPE: return "MF_E_INVALIDTYPE";
    case FRAMEWRITER_E_UNSUPPORTED_BYTESTREAM_TYPE: return "MF_E_UNSUPPORTED_BYTESTREAM_TYPE";
    case FRAMEWRITER_E_INVALID_FILE_FORMAT: return "MF_E_INVALID_FILE_FORMAT";
    case FRAMEWRITER_E_ATTRIBUTENOTFOUND: return "MF_E_ATTRIBUTENOTFOUND";
    case FRAMEWRITER_E_NO_SAMPLE_TIMESTAMP: return "MF_E_NO_SAMPLE_TIMESTAMP";
    case FRAMEWRITER_E_SINK_NO_SAMPLES_PROCESSED: return "MF_E_SINK_NO_SAMPLES_PROCESSED";
    case FRAMEWRITER_E_TOPO_CODEC_NOT_FOUND: return "MF_E_TOPO_CODEC_NOT_FOUND";
    default: return 0;
    }
}

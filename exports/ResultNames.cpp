// The library's result codes by name, with what a user can do about each: the one table, read
// through framewriter_result_name by the library's hosts (the recorder among them); and the
// words of each thread's last failure, finished here as every exported call returns.
#include "common/FailureWords.h"
#include "exports/CurrentWriter.h"
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"

#include <cstdint>
#include <iterator>

namespace {

struct ResultNameEntry {
    std::int32_t code;   // FRAMEWRITER_E_...: the platform's value
    const char* name;    // as the platform writes it, e.g. "MF_E_INVALIDMEDIATYPE"
    const char* advice;  // one sentence: what happened and what to do about it
};

// The header's limits in the advice's words: "16384" for FRAMEWRITER_MAX_FRAME_SIDE.
#define FRAMEWRITER_TEXT_OF_NUMBER(number) #number
#define FRAMEWRITER_TEXT_OF(constant) FRAMEWRITER_TEXT_OF_NUMBER(constant)
#define FRAMEWRITER_LARGEST_FRAMES                                                                         \
    "each at most " FRAMEWRITER_TEXT_OF(FRAMEWRITER_MAX_FRAME_SIDE) ", with at most " FRAMEWRITER_TEXT_OF( \
        FRAMEWRITER_MAX_FRAME_MACROBLOCKS) " blocks of 16 x 16 pixels "                                    \
                                           "(8192 x 4352; a part block counts whole)"
#define FRAMEWRITER_FRAME_RATES                 \
    "a frame rate from 1/" FRAMEWRITER_TEXT_OF( \
        FRAMEWRITER_MAX_SECONDS_PER_FRAME) " (a frame in six hours) to " FRAMEWRITER_TEXT_OF(FRAMEWRITER_MAX_FRAMES_PER_SECOND)

// In the order the recorder lists them. Keep python/framewriter/results.py in step.
const ResultNameEntry kResultNames[] = {
    {FRAMEWRITER_S_OK, "S_OK", "Success."},
    {FRAMEWRITER_E_INVALIDARG, "E_INVALIDARG",
     "An argument was refused: 4 x width x height must fit in 32 bits, the file name must be "
     "valid UTF-16, a frame rate's numerator and denominator in lowest terms at most "
     "2147483647, a bit rate from 1000 to 4294967295 bits per second, a row stride the colour "
     "converter can take, a frame must hold width x height pixels, and a frame's time must be "
     "one its container holds after the frame before (see the README's limits)."},
    {FRAMEWRITER_E_POINTER, "E_POINTER", "A null pointer was passed: give AddFrame a frame."},
    {FRAMEWRITER_E_HANDLE, "E_HANDLE",
     "The recording's handle is not one of the open recordings: it was closed already, never "
     "opened, or is not a handle. Use a handle from framewriter_open until its framewriter_close."},
    {FRAMEWRITER_E_OUTOFMEMORY, "E_OUTOFMEMORY",
     "Not enough memory (or address space, ulimit -v) for the recording or its encoder: free "
     "memory or record smaller frames. Met part of the way through, it ends the recording, "
     "whose file keeps what was encoded before."},
    {FRAMEWRITER_E_FAIL, "E_FAIL",
     "The media platform failed without saying why: try again, then report it."},
    {FRAMEWRITER_E_UNEXPECTED, "E_UNEXPECTED",
     "An internal error of the library: please report it."},
    {FRAMEWRITER_E_NOTIMPL, "E_NOTIMPL",
     "The library was built without a media platform for this system: rebuild it with its "
     "platform (FFmpeg with libx264, and libyuv on Linux)."},
    {FRAMEWRITER_E_FILE_NOT_FOUND, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",
     "A file that is needed was not found."},
    {FRAMEWRITER_E_PATH_NOT_FOUND, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)",
     "A folder of the output path does not exist: create it first."},
    {FRAMEWRITER_E_ACCESSDENIED, "E_ACCESSDENIED",
     "Writing the output file was refused: choose a folder you may write to."},
    {FRAMEWRITER_E_DISK_FULL, "HRESULT_FROM_WIN32(ERROR_DISK_FULL)",
     "The disk is full: free space, or record to another disk."},
    {FRAMEWRITER_E_TOO_MANY_OPEN_FILES, "HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)",
     "Too many files are open: close some, or raise the limit (ulimit -n)."},
    {FRAMEWRITER_E_WRITE_FAULT, "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)",
     "The disk failed to write the file: check the disk, or record to another."},
    {FRAMEWRITER_E_FILENAME_EXCED_RANGE, "HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)",
     "The file name or its path is too long: choose a shorter one."},
    {FRAMEWRITER_E_CANT_RESOLVE_FILENAME, "HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)",
     "The name, or a folder on its way, leads through too many symbolic links (a loop of them): "
     "give the name of the file itself, or mend the links."},
    {FRAMEWRITER_E_FILE_TOO_LARGE, "HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)",
     "The file grew beyond what its file system or the process's file size limit (ulimit -f) "
     "allows: record shorter pieces, raise the limit, or record to another file system; the file "
     "keeps what was written."},
    {FRAMEWRITER_E_SHARING_VIOLATION, "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)",
     "Another recording has this file open: record to another name, or close that recording first."},
    {FRAMEWRITER_E_BAD_FILE_TYPE, "HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)",
     "The name is a pipe, a device or a socket: record to a regular file or a new name."},
    {FRAMEWRITER_E_FILE_INVALID, "HRESULT_FROM_WIN32(ERROR_FILE_INVALID)",
     "Another program moved, replaced or deleted the file, or renamed a folder on the way to it, "
     "while it was recorded: the name no longer leads to the recording, and what is at the name "
     "was left alone; keep other programs away from a recording's name and folders."},
    {FRAMEWRITER_E_MAX_THRDS_REACHED, "HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)",
     "No thread could be started for the encoding: the limit of processes and threads of the "
     "user (ulimit -u) or of the container (its pids limit) is reached. End other programs or "
     "raise the limit."},
    {FRAMEWRITER_E_CHANGED_MODE, "RPC_E_CHANGED_MODE",
     "This thread already runs COM in the other mode: record from a thread of your own."},
    {FRAMEWRITER_E_WRONG_THREAD, "RPC_E_WRONG_THREAD",
     "The recording belongs to another process: this one was made by fork() while it was open. "
     "Record in the process that opened it, or fork before InitMFSink or after CloseStream."},
    {FRAMEWRITER_E_PLATFORM_NOT_INITIALIZED, "MF_E_PLATFORM_NOT_INITIALIZED",
     "The media platform is not started: call InitMFSink first."},
    {FRAMEWRITER_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL",
     "A buffer was too small for the data: please report it."},
    {FRAMEWRITER_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST",
     "A call came out of order: open a recording, add its frames, then close it "
     "(InitMFSink, AddFrame, CloseStream; or framewriter_open, _add, _close)."},
    {FRAMEWRITER_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER",
     "An unknown stream was addressed: please report it."},
    {FRAMEWRITER_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE",
#if defined(_WIN32)
     "The encoder does not take this size, rate or pixel layout, or the container this codec: use an "
     "even width and height, " FRAMEWRITER_LARGEST_FRAMES ", " FRAMEWRITER_FRAME_RATES ", and on "
     "Windows a layout with blue first (BGRX, BGRA, BGR24), I420 or NV12, and H.264 or HEVC in 4:2:0 "
     "colour, not lossless, in a container that holds it."},
#else
     // Every layout is taken here: what only Windows refuses is said on Windows only.
     "The encoder does not take this size or rate, or the container this codec: use an even width "
     "and height, " FRAMEWRITER_LARGEST_FRAMES ", and " FRAMEWRITER_FRAME_RATES "; HEVC in the MP4 "
     "family but .3gp and .3g2, .mkv or .ts; AV1 and VP9 in .mp4, .m4v, .mkv or .webm; FFV1 in .mkv; "
     "H.264 in any container but .webm."},
#endif
    {FRAMEWRITER_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED",
     "No recording is open: call InitMFSink first and check its result."},
    {FRAMEWRITER_E_INVALIDTYPE, "MF_E_INVALIDTYPE",
     "A setting had the wrong type: please report it."},
    {FRAMEWRITER_E_UNSUPPORTED_BYTESTREAM_TYPE, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE",
     "No container for this file name: a recording's name ends in .mp4, .mkv, .webm, .mov, .m4v, "
     ".avi, .ts, .3gp, .3g2 or .flv; framewriter_finish completes .mp4, .m4v, .mov, .3gp, .3g2, "
     ".mkv and .webm (a .ts needs nothing)."},
    {FRAMEWRITER_E_INVALID_FILE_FORMAT, "MF_E_INVALID_FILE_FORMAT",
     "The file is not a recording of this library that can be completed (not a fragmented MP4 of "
     "one video track, not Matroska with room for its duration, or an ordinary MP4 cut short): it "
     "was left as it is."},
    {FRAMEWRITER_E_ATTRIBUTENOTFOUND, "MF_E_ATTRIBUTENOTFOUND",
     "A required setting was missing: please report it."},
    {FRAMEWRITER_E_NO_SAMPLE_TIMESTAMP, "MF_E_NO_SAMPLE_TIMESTAMP",
     "A frame reached the encoder without a time: please report it."},
    {FRAMEWRITER_E_SINK_NO_SAMPLES_PROCESSED, "MF_E_SINK_NO_SAMPLES_PROCESSED",
     "The recording was closed without any frame: add at least one frame (framewriter_finish: the "
     "file holds no whole fragment or cluster, so no frame to keep)."},
    {FRAMEWRITER_E_TOPO_CODEC_NOT_FOUND, "MF_E_TOPO_CODEC_NOT_FOUND",
     "No encoder for the codec is available: install FFmpeg's libavcodec with libx264 (and libx265, libaom, "
     "libvpx for HEVC, AV1 and VP9)."},
};

#undef FRAMEWRITER_FRAME_RATES
#undef FRAMEWRITER_LARGEST_FRAMES
#undef FRAMEWRITER_TEXT_OF
#undef FRAMEWRITER_TEXT_OF_NUMBER

}  // namespace

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_result_name(std::int32_t code,
                                                                 const char** name,
                                                                 const char** advice) {
    if (name != nullptr) *name = nullptr;
    if (advice != nullptr) *advice = nullptr;
    for (const ResultNameEntry& entry : kResultNames) {
        if (entry.code != code) continue;
        if (name != nullptr) *name = entry.name;
        if (advice != nullptr) *advice = entry.advice;
        return 0;
    }
    return FRAMEWRITER_E_INVALIDARG;
}

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_result_code_at(std::int32_t index,
                                                                    std::int32_t* code) {
    if (code == nullptr) return FRAMEWRITER_E_POINTER;
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(kResultNames))
        return FRAMEWRITER_E_INVALIDARG;
    *code = kResultNames[index].code;
    return 0;
}

namespace {

const char* AdviceFor(HRESULT hr) {
    const char* advice = nullptr;
    framewriter_result_name(static_cast<std::int32_t>(hr), nullptr, &advice);
    return advice;
}

}  // namespace

std::int32_t ExportResult(HRESULT hr) {
    const std::int32_t code = FAILED(hr) ? static_cast<std::int32_t>(hr) : 0;
    failure_words::FinishCall(code, code != 0 ? AdviceFor(hr) : nullptr);
    return code;
}

extern "C" const char* FRAMEWRITER_CALL framewriter_last_failure(void) {
    return failure_words::Text();
}

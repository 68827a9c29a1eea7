// The library's result codes by name, with what a user can do about each: the one table, read
// through framewriter_result_name by the library's hosts (the recorder among them); and the
// words of each thread's last failure, finished here as every exported call returns.
#include "exports/CurrentWriter.h"
#include "include/framewriter.h"
#include "common/FailureWords.h"
#include "platform/MediaPlatform.h"

#include <cstdint>
#include <iterator>

namespace {

struct ResultNameEntry {
    std::uint32_t code;  // the code's bit pattern, as the platform documents it
    const char* name;    // e.g. "MF_E_INVALIDMEDIATYPE"
    const char* advice;  // one sentence: what happened and what to do about it
};

// Values are the platform's documented bit patterns, in the order the recorder lists them.
// Keep python/framewriter/results.py in step.
const ResultNameEntry kResultNames[] = {
    {0x00000000u, "S_OK", "Success."},
    {0x80070057u, "E_INVALIDARG",
     "An argument was refused: 4 x width x height must fit in 32 bits, the file name must be "
     "valid UTF-16, a frame rate's numerator and denominator in lowest terms at most "
     "2147483647, a bit rate from 1000 to 4294967295 bits per second, a row stride the colour "
     "converter can take, a frame must hold width x height pixels, and a frame's time must be "
     "one its container holds after the frame before (see the README's limits)."},
    {0x80004003u, "E_POINTER", "A null pointer was passed: give AddFrame a frame."},
    {0x80070006u, "E_HANDLE",
     "The recording's handle is not one of the open recordings: it was closed already, never "
     "opened, or is not a handle. Use a handle from framewriter_open until its framewriter_close."},
    {0x8007000Eu, "E_OUTOFMEMORY",
     "Not enough memory (or address space, ulimit -v) for the recording or its encoder: free "
     "memory or record smaller frames. Met part of the way through, it ends the recording, "
     "whose file keeps what was encoded before."},
    {0x80004005u, "E_FAIL", "The media platform failed without saying why: try again, then report it."},
    {0x8000FFFFu, "E_UNEXPECTED", "An internal error of the library: please report it."},
    {0x80004001u, "E_NOTIMPL",
     "The library was built without a media platform for this system: rebuild it with its "
     "platform (FFmpeg with libx264, and libyuv on Linux)."},
    {0x80070002u, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", "A file that is needed was not found."},
    {0x80070003u, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)",
     "A folder of the output path does not exist: create it first."},
    {0x80070005u, "E_ACCESSDENIED",
     "Writing the output file was refused: choose a folder you may write to."},
    {0x80070070u, "HRESULT_FROM_WIN32(ERROR_DISK_FULL)",
     "The disk is full: free space, or record to another disk."},
    {0x80070004u, "HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)",
     "Too many files are open: close some, or raise the limit (ulimit -n)."},
    {0x8007001Du, "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)",
     "The disk failed to write the file: check the disk, or record to another."},
    {0x800700CEu, "HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)",
     "The file name or its path is too long: choose a shorter one."},
    {0x800700DFu, "HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)",
     "The file grew beyond what its file system or the process's file size limit (ulimit -f) "
     "allows: record shorter pieces, raise the limit, or record to another file system; the file "
     "keeps what was written."},
    {0x80070020u, "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)",
     "Another recording has this file open: record to another name, or close that recording first."},
    {0x800700DEu, "HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)",
     "The name is a pipe, a device or a socket: record to a regular file or a new name."},
    {0x800703EEu, "HRESULT_FROM_WIN32(ERROR_FILE_INVALID)",
     "Another program moved, replaced or deleted the file, or renamed a folder on the way to it, "
     "while it was recorded: the name no longer leads to the recording, and what is at the name "
     "was left alone; keep other programs away from a recording's name and folders."},
    {0x800700A4u, "HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)",
     "No thread could be started for the encoding: the limit of processes and threads of the "
     "user (ulimit -u) or of the container (its pids limit) is reached. End other programs or "
     "raise the limit."},
    {0x80010106u, "RPC_E_CHANGED_MODE",
     "This thread already runs COM in the other mode: record from a thread of your own."},
    {0x8001010Eu, "RPC_E_WRONG_THREAD",
     "The recording belongs to another process: this one was made by fork() while it was open. "
     "Record in the process that opened it, or fork before InitMFSink or after CloseStream."},
    {0xC00D36B0u, "MF_E_PLATFORM_NOT_INITIALIZED",
     "The media platform is not started: call InitMFSink first."},
    {0xC00D36B1u, "MF_E_BUFFERTOOSMALL", "A buffer was too small for the data: please report it."},
    {0xC00D36B2u, "MF_E_INVALIDREQUEST",
     "A call came out of order: open a recording, add its frames, then close it "
     "(InitMFSink, AddFrame, CloseStream; or framewriter_open, _add, _close)."},
    {0xC00D36B3u, "MF_E_INVALIDSTREAMNUMBER", "An unknown stream was addressed: please report it."},
    {0xC00D36B4u, "MF_E_INVALIDMEDIATYPE",
#if defined(_WIN32)
     "The encoder does not take this size, rate or pixel layout, or the container this codec: use an "
     "even width and height, each at most 16384, with at most 139264 blocks of 16 x 16 pixels "
     "(8192 x 4352; a part block counts whole), a frame rate from 1/21600 (a frame in six hours) "
     "to 1000, and on Windows a layout with blue first (BGRX, BGRA, BGR24), I420 or NV12, and "
     "H.264 or HEVC in 4:2:0 colour, not lossless, in a container that holds it."},
#else
     // Every layout is taken here: what only Windows refuses is said on Windows only.
     "The encoder does not take this size or rate, or the container this codec: use an even width "
     "and height, each at most 16384, with at most 139264 blocks of 16 x 16 pixels (8192 x 4352; "
     "a part block counts whole), and a frame rate from 1/21600 (a frame in six hours) to 1000; "
     "HEVC in the MP4 family but .3gp and .3g2, .mkv or .ts; AV1 and VP9 in .mp4, .m4v, .mkv or "
     ".webm; FFV1 in .mkv; H.264 in any container but .webm."},
#endif
    {0xC00D36B6u, "MF_E_NOT_INITIALIZED",
     "No recording is open: call InitMFSink first and check its result."},
    {0xC00D36BDu, "MF_E_INVALIDTYPE", "A setting had the wrong type: please report it."},
    {0xC00D36C4u, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE",
     "No container for this file name: end it in .mp4, .mkv, .webm, .mov, .m4v, .avi, .ts, .3gp, .3g2 or .flv."},
    {0xC00D36BEu, "MF_E_INVALID_FILE_FORMAT",
     "The file is not a recording of this library that can be completed (not a fragmented MP4 of "
     "one video track, not Matroska with room for its duration, or an ordinary MP4 cut short): it "
     "was left as it is."},
    {0xC00D36E6u, "MF_E_ATTRIBUTENOTFOUND", "A required setting was missing: please report it."},
    {0xC00D36C8u, "MF_E_NO_SAMPLE_TIMESTAMP", "A frame reached the encoder without a time: please report it."},
    {0xC00D4A44u, "MF_E_SINK_NO_SAMPLES_PROCESSED",
     "The recording was closed without any frame: add at least one frame (framewriter_finish: the "
     "file holds no whole fragment or cluster, so no frame to keep)."},
    {0xC00D5212u, "MF_E_TOPO_CODEC_NOT_FOUND",
     "No encoder for the codec is available: install FFmpeg's libavcodec with libx264 (and libx265, libaom, "
     "libvpx for HEVC, AV1 and VP9)."},
};

}  // namespace

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_result_name(std::int32_t code, const char** name,
                                                                 const char** advice) {
    if (name != nullptr) *name = nullptr;
    if (advice != nullptr) *advice = nullptr;
    for (const ResultNameEntry& entry : kResultNames) {
        if (entry.code != static_cast<std::uint32_t>(code)) continue;
        if (name != nullptr) *name = entry.name;
        if (advice != nullptr) *advice = entry.advice;
        return 0;
    }
    return static_cast<std::int32_t>(E_INVALIDARG);
}

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_result_code_at(std::int32_t index, std::int32_t* code) {
    if (code == nullptr) return static_cast<std::int32_t>(E_POINTER);
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(kResultNames)) {
        return static_cast<std::int32_t>(E_INVALIDARG);
    }
    *code = static_cast<std::int32_t>(kResultNames[index].code);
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

extern "C" const char* FRAMEWRITER_CALL framewriter_last_failure(void) { return failure_words::Text(); }

// Writer: one recording, from the start of the media platform to the finished file.
//
// The exports create one Writer per recording (exports/), drive it, and release it. The writer
// calls nothing but the platform operations of platform/MediaPlatform.h (on Windows also the
// system's GetFileAttributesW and DeleteFileW, to remove a file that a failed start-up created),
// on the caller's thread; it owns no thread and takes no lock.
#ifndef FRAMEWRITER_WRITER_WRITER_H
#define FRAMEWRITER_WRITER_WRITER_H

#include "platform/MediaPlatform.h"
#include "writer/RecordingSettings.h"

#include <cstdint>

class Writer {
public:
    // Starts COM and the media platform on the calling thread and opens the stream for
    // `filename` (the caller's string, read only during construction). Construction never
    // fails visibly: StartupResult() tells how far it got, and a writer whose start-up failed is
    // simply not open. Sizes and rates that no stream can have are refused before anything
    // starts: E_INVALIDARG when 4 x width x height does not fit in 32 bits, else
    // MF_E_INVALIDMEDIATYPE for a size or rate below 1 or an odd size.
    Writer(std::int32_t width, std::int32_t height, std::int32_t fps, LPCWSTR filename);

    // The same, for a recording of `settings` (InitMFSink's are
    // RecordingSettings::ForThreeFunctions): a rate whose numerator or denominator is 0 is
    // refused with MF_E_INVALIDMEDIATYPE before anything starts.
    Writer(const RecordingSettings& settings, LPCWSTR filename);

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Writes one frame of width x height pixels in the settings' layout (`frame` is read only
    // during the call: RecordingSettings::FrameBytes bytes, less the padding of the last row).
    // On success the next frame's time advances by one frame duration; on failure it does not.
    // Returns E_POINTER for a null frame and MF_E_NOT_INITIALIZED when the writer is not open.
    HRESULT AddFrame(const void* frame);

    // The time of a frame that follows the rate (AddFrameAt).
    static constexpr LONGLONG kFollowsTheRate = INT64_MIN;
    // The latest time a frame may have, 100-ns units (some 14,600 years).
    static constexpr LONGLONG kLatestFrameTime = LONGLONG{1} << 62;

    // As AddFrame, for a frame at `time` (100-ns units): from 0 to kLatestFrameTime and later
    // than the frame before it (else E_INVALIDARG, before anything is written). The frame after
    // it follows the rate from there: one frame duration later. kFollowsTheRate is AddFrame.
    HRESULT AddFrameAt(const void* frame, LONGLONG time);

    // Finalises the file (when open) and undoes every start-up step that succeeded, in reverse
    // order; COM's start-up only on the thread that made it (called from another thread, a
    // mistake of the host, it leaves that thread's COM alone and the opening thread's as it
    // is). Returns Finalize's result, or S_OK when the writer was not open.
    HRESULT CloseStream();

    // The result of the first start-up step that failed, or of the last one when all succeeded.
    HRESULT StartupResult() const { return startupResult; }
    bool IsOpen() const { return sinkWriter != nullptr; }

    // Read-only views for diagnostics and tests.
    std::uint64_t FrameDuration() const { return frameDuration; }
    LONGLONG NextSampleTime() const { return rtStart; }

private:
    // Creates the sink writer for `filename` (the host's string, read during the call only),
    // declares the stored stream and the frames' input (with the encoder's settings when there
    // are any), and begins writing. On success *ppWriter holds a reference owned by the caller.
    // On Windows a failure after the sink writer was created removes the file it made, when the
    // name was free.
    HRESULT InitializeSinkWriter(LPCWSTR filename, IMFSinkWriter** ppWriter, DWORD* pStreamIndex);

    // Copies currentFrame, plane by plane, into a new buffer and sample stamped rtStart /
    // rtDuration (100-ns units), and writes it to the stream.
    HRESULT WriteFrame(IMFSinkWriter* pWriter, DWORD streamIndex, const LONGLONG& rtStart,
                       const LONGLONG& rtDuration);

    RecordingSettings settings;           // what the stream is described as
    GUID outputSubtype = {};              // stored format
    GUID inputSubtype = {};               // format of the host's frames
    IMFSinkWriter* sinkWriter = nullptr;  // one reference, from set-up to CloseStream
    DWORD streamIndex = 0;                // given by the sink writer
    std::uint64_t frameDuration = 0;      // 100-ns units
    LONGLONG rtStart = 0;                 // time of the next frame, 100-ns units
    LONGLONG previousFrameTime = -1;      // of the last frame written, 100-ns units; -1: none
    const BYTE* currentFrame = nullptr;   // the host's frame while AddFrame runs

    // Which start-up steps to undo at closing: only those that succeeded.
    HRESULT startupResult = S_OK;
    bool comInitialized = false;   // CoInitializeEx succeeded (not RPC_E_CHANGED_MODE)
    std::uintptr_t comThread = 0;  // the thread it succeeded on (CallingThread in Writer.cpp)
    bool platformStarted = false;  // MFStartup succeeded
};

// If the reference is not null, releases it and sets it to null.
template <typename Interface>
void ReleaseAndClear(Interface*& reference) {
    if (reference != nullptr) {
        reference->Release();
        reference = nullptr;
    }
}

#endif  // FRAMEWRITER_WRITER_WRITER_H

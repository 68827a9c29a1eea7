// InitMFSink and CloseStream: open and close the one current recording.
#include "exports/CurrentWriter.h"
#include "include/framewriter.h"

#include <cstring>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

Writer* currentWriter = nullptr;
ExportsLock exportCallLock;
std::atomic<int> openRecordings{0};

#if !defined(_WIN32)
std::atomic<bool> forkedWhileRecording{false};
#endif

namespace {

#if !defined(_WIN32)
// Runs in a child made by fork(), on its only thread. A call that was running in the parent
// keeps the lock held in the child for ever, and an open recording's threads are gone: either
// way the child's copy must be left alone. It is leaked on purpose: releasing it would join
// threads that do not exist, take locks that they held, and free memory the encoder's threads
// were using; the process's exit gives it back.
void MarkCopyOfRecording() {
    if (!exportCallLock.try_lock()) {
        forkedWhileRecording.store(true, std::memory_order_relaxed);
        return;
    }
    const bool recordingOpen = currentWriter != nullptr || openRecordings.load() > 0;
    exportCallLock.unlock();
    if (recordingOpen) forkedWhileRecording.store(true, std::memory_order_relaxed);
}

}  // namespace

// Registers MarkCopyOfRecording for every later fork(), once.
HRESULT WatchForForks() {
    static std::mutex registration;
    static bool watching = false;
    const std::lock_guard<std::mutex> lock(registration);
    if (!watching) watching = pthread_atfork(nullptr, nullptr, &MarkCopyOfRecording) == 0;
    return watching ? S_OK : E_OUTOFMEMORY;  // pthread_atfork fails only for want of memory
}

namespace {
#else
}  // namespace

HRESULT WatchForForks() { return S_OK; }

namespace {
#endif

// Closes and releases the current writer, if any; returns the result of its closing.
HRESULT CloseCurrentWriter() {
    if (currentWriter == nullptr) return S_OK;
    const HRESULT hr = currentWriter->CloseStream();
    currentWriter->~Writer();
    ::operator delete(currentWriter);
    currentWriter = nullptr;
    return hr;
}

}  // namespace

extern "C" std::int32_t FRAMEWRITER_CALL InitMFSink(std::int32_t width, std::int32_t height,
                                                    std::int32_t fps,
                                                    const framewriter_char16* filename) {
    if (InCopyOfRecordingProcess()) return ExportResult(kRecordingInOtherProcess);
    try {
        const LockHeld held(exportCallLock);

        // Everything that can fail is secured before anything changes, so that a failure
        // leaves an open recording as it was: the watch for forks, then the record.
        const HRESULT watched = WatchForForks();
        if (FAILED(watched)) return ExportResult(watched);
        void* record = ::operator new(sizeof(Writer), std::nothrow);
        if (record == nullptr) return ExportResult(E_OUTOFMEMORY);
        std::memset(record, 0, sizeof(Writer));

        CloseCurrentWriter();  // a recording still open is finalised first

        currentWriter =
            new (record) Writer(width, height, fps, reinterpret_cast<LPCWSTR>(filename));
        return ExportResult(currentWriter->StartupResult());
    } catch (const std::bad_alloc&) {
        return ExportResult(E_OUTOFMEMORY);
    } catch (...) {
        return ExportResult(E_UNEXPECTED);
    }
}

extern "C" std::int32_t FRAMEWRITER_CALL CloseStream(void) {
    if (InCopyOfRecordingProcess()) return ExportResult(kRecordingInOtherProcess);
    try {
        const LockHeld held(exportCallLock);
        try {
            return ExportResult(CloseCurrentWriter());
        } catch (...) {
            currentWriter = nullptr;  // still under the lock
            return ExportResult(E_UNEXPECTED);
        }
    } catch (...) {
        return ExportResult(E_UNEXPECTED);  // the lock could not be taken
    }
}

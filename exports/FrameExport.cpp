// AddFrame: one frame to the current recording.
#include "common/FailureWords.h"
#include "exports/CurrentWriter.h"
#include "include/framewriter.h"

#include <new>

extern "C" std::int32_t FRAMEWRITER_CALL AddFrame(const std::uint32_t* frame) {
    if (InCopyOfRecordingProcess()) return ExportResult(kRecordingInOtherProcess);
    try {
        if (frame == nullptr) {
            failure_words::Set(E_POINTER, "AddFrame: frame is NULL");
            return ExportResult(E_POINTER);
        }
        const LockHeld held(exportCallLock);
        if (currentWriter == nullptr) {
            failure_words::Set(
                MF_E_NOT_INITIALIZED,
                "AddFrame: no recording is open (InitMFSink was not called, or CloseStream came after it)");
            return ExportResult(MF_E_NOT_INITIALIZED);
        }
        return ExportResult(currentWriter->AddFrame(frame));
    } catch (const std::bad_alloc&) {
        return ExportResult(E_OUTOFMEMORY);
    } catch (...) {
        return ExportResult(E_UNEXPECTED);
    }
}

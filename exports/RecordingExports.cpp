// InitMFSink and CloseStream: open and close the one current recording.
#include "exports/CurrentWriter.h"
#include "include/framewriter.h"

#include <cstring>
#include <new>

Writer* currentWriter = nullptr;

namespace {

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
    try {
        // The record is allocated before anything else changes, so that a failure leaves an
        // open recording as it was.
        void* record = ::operator new(sizeof(Writer), std::nothrow);
        if (record == nullptr) return ExportResult(E_OUTOFMEMORY);
        std::memset(record, 0, sizeof(Writer));

        CloseCurrentWriter();  // a recording still open is finalised first

        currentWriter = new (record) Writer(width, height, fps, reinterpret_cast<LPCWSTR>(filename));
        return ExportResult(currentWriter->StartupResult());
    } catch (const std::bad_alloc&) {
        return ExportResult(E_OUTOFMEMORY);
    } catch (...) {
        return ExportResult(E_UNEXPECTED);
    }
}

extern "C" std::int32_t FRAMEWRITER_CALL CloseStream(void) {
    try {
        return ExportResult(CloseCurrentWriter());
    } catch (...) {
        currentWriter = nullptr;
        return ExportResult(E_UNEXPECTED);
    }
}

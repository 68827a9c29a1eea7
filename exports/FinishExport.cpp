// framewriter_finish: completes a recording that was cut short (Linux; Media Foundation's files
// are not crash-safe, and the Windows DLL does not export it).
#include "include/framewriter.h"

#if !defined(_WIN32)
#include "exports/CurrentWriter.h"
#include "exports/Utf8Name.h"
#include "platform/CutShortRecording.h"

#include <memory>
#include <new>
#include <string>

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_finish(const char* utf8_path,
                                                            int32_t* completed) {
    if (completed != nullptr) *completed = 0;
    try {
        if (utf8_path == nullptr) return ExportResult(E_POINTER);
        std::unique_ptr<WCHAR[]> checked;  // the name must be one that framewriter_open takes
        const HRESULT valid = Utf8NameToUtf16(utf8_path, &checked);
        if (FAILED(valid)) return ExportResult(valid);
        // S_FALSE: the file was complete already. The library's functions return 0 for every
        // success; what was done is told apart through `completed`.
        const HRESULT hr = CompleteCutShortRecording(utf8_path);
        if (completed != nullptr && hr == S_OK) *completed = 1;
        return ExportResult(FAILED(hr) ? hr : S_OK);
    } catch (const std::bad_alloc&) {
        return ExportResult(E_OUTOFMEMORY);
    } catch (...) {
        return ExportResult(E_UNEXPECTED);
    }
}
#endif

// framewriter_finish: completes a recording that was cut short (Linux; Media Foundation's files
// are not crash-safe, and the Windows DLL does not export it).
#include "include/framewriter.h"

#if !defined(_WIN32)
#include "exports/Utf8Name.h"
#include "platform/compat/CutShortRecording.h"

#include <memory>
#include <new>
#include <string>

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_finish(const char* utf8_path) {
    try {
        if (utf8_path == nullptr) return static_cast<std::int32_t>(E_POINTER);
        std::unique_ptr<WCHAR[]> checked;  // the name must be one that framewriter_open takes
        const HRESULT valid = Utf8NameToUtf16(utf8_path, &checked);
        if (FAILED(valid)) return static_cast<std::int32_t>(valid);
        // S_FALSE stays apart from S_OK: the file was complete already.
        return static_cast<std::int32_t>(CompleteCutShortRecording(utf8_path));
    } catch (const std::bad_alloc&) {
        return static_cast<std::int32_t>(E_OUTOFMEMORY);
    } catch (...) {
        return static_cast<std::int32_t>(E_UNEXPECTED);
    }
}
#endif

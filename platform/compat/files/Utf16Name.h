// File names: the platform's UTF-16 names as the UTF-8 paths of the file system.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_FILES_UTF16NAME_H
#define FRAMEWRITER_PLATFORM_COMPAT_FILES_UTF16NAME_H

#include "platform/MediaPlatform.h"

#include <string>

namespace compat {

// Converts the NUL-terminated UTF-16 `name` to UTF-8 in *pUtf8 (surrogate pairs become one
// four-byte sequence). Returns S_OK, E_INVALIDARG for a null or empty name or one with an
// unpaired surrogate (then *pUtf8 is empty), or E_OUTOFMEMORY.
HRESULT Utf16NameToUtf8(LPCWSTR name, std::string* pUtf8);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_FILES_UTF16NAME_H

// The output name as the library takes it: NUL-terminated UTF-16.
#ifndef FRAMEWRITER_TOOLS_UTF16FILENAME_H
#define FRAMEWRITER_TOOLS_UTF16FILENAME_H

#include <string>

// Converts a UTF-8 file name to UTF-16 (characters beyond U+FFFF as surrogate pairs). Returns
// false, leaving `utf16` empty, when `utf8` is not valid UTF-8 (bad or truncated sequences,
// overlong forms, encoded surrogates, values beyond U+10FFFF) or holds a NUL. On success
// utf16.c_str() is the NUL-terminated name to hand to InitMFSink.
bool Utf8ToUtf16FileName(const std::string& utf8, std::u16string& utf16);

#endif  // FRAMEWRITER_TOOLS_UTF16FILENAME_H

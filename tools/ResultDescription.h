// How the recorder states a result code of the library.
//
// The library's functions return 0 or a negative HRESULT-style code. The recorder reports a
// failure as "0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE": the number, then the library's own
// name for it (framewriter_result_name), and the library's advice on a line of its own. What the
// recorder adds is only the number, and a name for a Win32 error that the library does not name.
#ifndef FRAMEWRITER_TOOLS_RESULTDESCRIPTION_H
#define FRAMEWRITER_TOOLS_RESULTDESCRIPTION_H

#include <cstdint>
#include <string>

// "0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE" for a code the library names. A code it does not
// know keeps its number alone ("0xC00D0001"), or, for a Win32 error in facility 7,
// "0x8007001F HRESULT_FROM_WIN32(31)".
std::string DescribeResult(std::int32_t code);

// The code as eight upper-case hex digits with a 0x prefix: "0xC00D36C4".
std::string ResultHex(std::int32_t code);

// The library's advice for `code`, or null for a code it does not know. The library's static
// string.
const char* ResultAdvice(std::int32_t code);

// Reports on standard error a failure of the library's last call on this thread: "error: CALL
// failed CONTEXT: CODE NAME: WORDS", the library's words of this failure (which setting, which
// value, what the system said; left out where they are only the advice), then the code's advice
// on a line of its own. Called right after the failing call, before any other call of the
// library replaces the words.
void ReportLibraryFailure(const char* call, std::int32_t result, const std::string& context = {});

#endif  // FRAMEWRITER_TOOLS_RESULTDESCRIPTION_H

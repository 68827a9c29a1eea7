// The words of the last failure, in storage of each thread.
//
// Plain bytes, with no constructor or destructor: thread-local storage that needs nothing at a
// thread's start or end, the same with the Linux toolchain's native TLS and with the emulated
// TLS of mingw-w64's win32 thread model (whose threads know no C++ destructors of their own).
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
#define __USE_MINGW_ANSI_STDIO 1  // C99's vsnprintf: %lld, %zu, and a NUL at the end when cut
#endif

#include "common/FailureWords.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace failure_words {

namespace {

struct ThreadWords {
    char text[kLongestWords];
    std::int32_t code;  // the failure the words are about
    bool fresh;         // written during the call now running, not yet finished
};

thread_local ThreadWords words;

}  // namespace

void Set(std::int32_t code, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(words.text, sizeof words.text, format, arguments);
    va_end(arguments);
    if (length < 0) words.text[0] = '\0';
    words.code = code;
    words.fresh = true;
}

void FinishCall(std::int32_t code, const char* advice) {
    if (code >= 0) {
        words.text[0] = '\0';
    } else if (!words.fresh || words.code != code) {
        if (advice != nullptr) {
            std::snprintf(words.text, sizeof words.text, "%s", advice);
        } else {
            std::snprintf(words.text, sizeof words.text, "The media platform failed with 0x%08lX.",
                          static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
        }
    }
    words.code = code;
    words.fresh = false;
}

const char* Text() { return words.text; }

Seconds::Seconds(std::int64_t units100ns) {
    // Whole seconds, then the seven digits of 100 ns without the zeros at their end.
    const bool negative = units100ns < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units100ns)
                                             : static_cast<std::uint64_t>(units100ns);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%07llu",
                  static_cast<unsigned long long>(magnitude % 10000000u));
    int digits = 7;
    while (digits > 0 && fraction[digits - 1] == '0') --digits;
    fraction[digits] = '\0';
    std::snprintf(text, sizeof text, "%s%llu%s%s", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 10000000u), digits > 0 ? "." : "",
                  fraction);
}

}  // namespace failure_words

// The words of the library's last failure, kept for each thread: which argument or setting was
// refused, with its value and what is allowed ("quality 101: 0 to 100"), or what the system
// said about the file. The result code says what kind of failure it was; the words say which.
//
// Every layer writes them where it decides a refusal (the exports, the writer, the Linux
// platform); the exports hand them to the host as each call returns (framewriter_last_failure).
// Not a platform operation: Media Foundation has no such words, so on Windows they come from
// the library's own checks, and otherwise from the code's advice.
#ifndef FRAMEWRITER_COMMON_FAILUREWORDS_H
#define FRAMEWRITER_COMMON_FAILUREWORDS_H

#include <cstdint>

#if defined(__MINGW32__)
#define FRAMEWRITER_PRINTF_LIKE(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define FRAMEWRITER_PRINTF_LIKE(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define FRAMEWRITER_PRINTF_LIKE(formatIndex, firstArgument)
#endif

namespace failure_words {

// Bytes kept for the words on each thread, the final NUL included; longer words are cut there.
constexpr int kLongestWords = 1024;

// The words of a failure with result `code` that this thread's call is about to return, made as
// printf makes its text (C99 conversions on every system). They replace any words written
// before; they reach the host only if the call returns that same code.
void Set(std::int32_t code, const char* format, ...) FRAMEWRITER_PRINTF_LIKE(2, 3);

// The end of a call of the library on this thread, with its result: a success clears the words;
// a failure keeps the words Set for that code during the call, or else takes `advice` (the
// code's own; null for a code without any). Text() gives the words.
void FinishCall(std::int32_t code, const char* advice);

// The words as the last FinishCall on this thread left them: never null, "" after a success.
const char* Text();

// A time in 100-ns units as seconds, for the words: "3.2", "0.0333333", "-0.0000001".
struct Seconds {
    explicit Seconds(std::int64_t units100ns);
    char text[32];
};

}  // namespace failure_words

#endif  // FRAMEWRITER_COMMON_FAILUREWORDS_H

// The recorder's words for the library's result codes: the library's own names and advice,
// through framewriter_result_name, after the code's number.
#include "tools/ResultDescription.h"

#include "include/framewriter.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr std::uint32_t kWin32Facility = 0x80070000u;

}  // namespace

std::string ResultHex(std::int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<std::uint32_t>(code));
    return text;
}

std::string DescribeResult(std::int32_t code) {
    std::string description = ResultHex(code);
    const auto bits = static_cast<std::uint32_t>(code);
    const char* name = nullptr;
    if (framewriter_result_name(code, &name, nullptr) == 0 && name != nullptr) {
        description += ' ';
        description += name;
    } else if ((bits & 0xFFFF0000u) == kWin32Facility) {
        description += " HRESULT_FROM_WIN32(" + std::to_string(bits & 0xFFFFu) + ")";
    }
    return description;
}

const char* ResultAdvice(std::int32_t code) {
    const char* advice = nullptr;
    return framewriter_result_name(code, nullptr, &advice) == 0 ? advice : nullptr;
}

void ReportLibraryFailure(const char* call, std::int32_t result, const std::string& context) {
    const std::string words = framewriter_last_failure();
    const char* advice = ResultAdvice(result);
    std::fprintf(stderr, "error: %s failed%s: %s", call, context.c_str(),
                 DescribeResult(result).c_str());
    // Where the library knows no more than the code, its words are the advice: said once.
    if (!words.empty() && (advice == nullptr || words != advice))
        std::fprintf(stderr, ": %s", words.c_str());
    std::fprintf(stderr, "\n");
    if (advice != nullptr) std::fprintf(stderr, "  %s\n", advice);
}

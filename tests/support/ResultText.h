// Result codes printed as the platform documents them, so that a failing comparison reads
// "0xC00D36B4" rather than "-1072875852".
#ifndef FRAMEWRITER_TESTS_SUPPORT_RESULTTEXT_H
#define FRAMEWRITER_TESTS_SUPPORT_RESULTTEXT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string Hex(std::int32_t result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_RESULTTEXT_H

// UTF-8 to UTF-16 for file names.
#include "tools/Utf16FileName.h"

#include <cstdint>
#include <utility>

bool Utf8ToUtf16FileName(const std::string& utf8, std::u16string& utf16) {
    utf16.clear();
    std::u16string converted;
    converted.reserve(utf8.size());
    std::size_t index = 0;
    while (index < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[index]);
        std::uint32_t codePoint = 0;
        std::size_t continuationBytes = 0;
        std::uint32_t smallest = 0;  // below this the sequence is an overlong form
        if (lead == 0) {
            return false;
        } else if (lead < 0x80) {
            codePoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            codePoint = lead & 0x1F;
            continuationBytes = 1;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = lead & 0x0F;
            continuationBytes = 2;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            codePoint = lead & 0x07;
            continuationBytes = 3;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (index + continuationBytes >= utf8.size()) return false;  // truncated sequence
        for (std::size_t offset = 1; offset <= continuationBytes; ++offset) {
            const auto next = static_cast<unsigned char>(utf8[index + offset]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < smallest || codePoint > 0x10FFFF) return false;
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        if (codePoint >= 0x10000) {
            const std::uint32_t offsetValue = codePoint - 0x10000;
            converted.push_back(static_cast<char16_t>(0xD800 + (offsetValue >> 10)));
            converted.push_back(static_cast<char16_t>(0xDC00 + (offsetValue & 0x3FF)));
        } else {
            converted.push_back(static_cast<char16_t>(codePoint));
        }
        index += continuationBytes + 1;
    }
    utf16 = std::move(converted);
    return true;
}

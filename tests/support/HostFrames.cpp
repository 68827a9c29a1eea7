// Names, frames and measurements for tests that call the exported functions.
#include "tests/support/HostFrames.h"

#include <fstream>

namespace testsupport {

std::u16string Utf16(const std::string& utf8) {
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? (lead & 0x1F)
                             : length == 3 ? (lead & 0x0F)
                                           : (lead & 0x07);
        for (int k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        i += static_cast<std::size_t>(length);
    }
    return units;
}

std::vector<std::uint32_t> NoiseFrame(int width, int height, int frameNumber) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height));
    std::uint32_t seed = 2166136261u ^ static_cast<std::uint32_t>(frameNumber) * 16777619u;
    for (std::uint32_t& pixel : frame) {
        seed = seed * 1664525u + 1013904223u;
        pixel = seed >> 8;
    }
    const int bar = width > 0 ? frameNumber % width : 0;
    for (int y = 0; y < height; ++y) frame[static_cast<std::size_t>(y) * width + bar] = 0x00FFFFFF;
    return frame;
}

std::size_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;  // in kB
    }
    return 0;
}

}  // namespace testsupport

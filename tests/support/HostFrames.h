// What a host hands the exported functions: UTF-16 names and frames of 32-bit pixels.
#ifndef FRAMEWRITER_TESTS_SUPPORT_HOSTFRAMES_H
#define FRAMEWRITER_TESTS_SUPPORT_HOSTFRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// `utf8` (valid UTF-8) as UTF-16 code units, surrogate pairs for characters beyond U+FFFF.
std::u16string Utf16(const std::string& utf8);

// One frame of width x height RGB32 pixels for frame number `frameNumber`: noise that changes
// every frame (hard for the encoder, so that files grow at the full bit rate) crossed by a
// bright bar whose position tells the frame number.
std::vector<std::uint32_t> NoiseFrame(int width, int height, int frameNumber);

// The resident memory of this process, in bytes (VmRSS).
std::size_t ResidentBytes();

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_HOSTFRAMES_H

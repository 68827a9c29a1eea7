// A settings record for a recording with settings, as a test fills one: the library's defaults
// (framewriter_settings_default), with the size of the test and, where the test sets one, its
// rate.
#ifndef FRAMEWRITER_TESTS_SUPPORT_SETTINGSRECORD_H
#define FRAMEWRITER_TESTS_SUPPORT_SETTINGSRECORD_H

#include "include/framewriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The defaults at `width` x `height`, the rate left at its default; a record the defaults
// refuse fails the test.
inline framewriter_settings SettingsOf(int width, int height) {
    framewriter_settings settings;
    settings.size = sizeof settings;
    EXPECT_EQ(framewriter_settings_default(&settings), 0) << "the defaults of a whole record";
    settings.width = width;
    settings.height = height;
    return settings;
}

// The same at rateNumerator / rateDenominator frames per second.
inline framewriter_settings SettingsOf(int width, int height, unsigned rateNumerator,
                                       unsigned rateDenominator = 1) {
    framewriter_settings settings = SettingsOf(width, height);
    settings.frame_rate_numerator = rateNumerator;
    settings.frame_rate_denominator = rateDenominator;
    return settings;
}

// Records the frames `frame(n)` gives for n = 0 .. frames - 1; returns the first failure or 0.
inline std::int32_t Record(const std::string& path, const framewriter_settings& settings,
                           int frames, const std::function<std::vector<std::uint8_t>(int)>& frame) {
    framewriter_recording* recording = nullptr;
    std::int32_t result = framewriter_open(path.c_str(), &settings, &recording);
    for (int n = 0; result == 0 && n < frames; ++n) {
        result = framewriter_add(recording, frame(n).data(), FRAMEWRITER_NO_TIME);
    }
    const std::int32_t closed = framewriter_close(recording);
    return result != 0 ? result : closed;
}

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_SETTINGSRECORD_H

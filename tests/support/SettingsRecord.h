// A settings record for a recording with settings: the library's defaults, with the size and
// rate of the test.
#ifndef FRAMEWRITER_TESTS_SUPPORT_SETTINGSRECORD_H
#define FRAMEWRITER_TESTS_SUPPORT_SETTINGSRECORD_H

#include "include/framewriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

inline framewriter_settings SettingsOf(int width, int height, unsigned rateNumerator,
                                       unsigned rateDenominator = 1) {
    framewriter_settings settings;
    settings.size = sizeof settings;
    framewriter_settings_default(&settings);
    settings.width = width;
    settings.height = height;
    settings.frame_rate_numerator = rateNumerator;
    settings.frame_rate_denominator = rateDenominator;
    return settings;
}

// Records the frames `frame(n)` gives for n = 0 .. frames - 1; returns the first failure or 0.
inline std::int32_t Record(const std::string& path, const framewriter_settings& settings, int frames,
                           const std::function<std::vector<std::uint8_t>(int)>& frame) {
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

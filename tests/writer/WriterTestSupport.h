// What the writer's tests share: a fresh recording fake for every test, and small helpers.
#ifndef FRAMEWRITER_TESTS_WRITER_WRITERTESTSUPPORT_H
#define FRAMEWRITER_TESTS_WRITER_WRITERTESTSUPPORT_H

#include "tests/fakes/FakePlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// UTF-16, in the platform's character type: wchar_t on Windows, char16_t elsewhere.
#if defined(_WIN32)
inline const wchar_t kFileName[] = L"out.mp4";
#else
inline const char16_t kFileName[] = u"out.mp4";
#endif

class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Platform::Get().Reset(); }
    void TearDown() override {
        EXPECT_EQ(fake::Platform::Get().Violations(), std::vector<std::string>{});
    }

    static fake::Platform& platform() { return fake::Platform::Get(); }

    // The names of the calls logged after the first call named `name` (reference calls left out).
    static std::vector<std::string> NamesAfter(const std::string& name) {
        std::vector<std::string> names = fake::Platform::Get().CallNames();
        auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) return {};
        return std::vector<std::string>(found + 1, names.end());
    }

    // The objects whose reference count never came back to zero.
    static std::vector<std::string> Live() { return fake::Platform::Get().LiveObjects(); }
};

// A frame of width x height pixels whose every byte differs from its neighbours'.
inline std::vector<std::uint32_t> NumberedFrame(int width, int height, std::uint32_t seed = 0) {
    std::vector<std::uint32_t> frame(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < frame.size(); ++i) {
        const std::uint32_t b = static_cast<std::uint32_t>(4 * i + seed) & 0xFF;
        frame[i] = b | ((b + 1) & 0xFF) << 8 | ((b + 2) & 0xFF) << 16 | ((b + 3) & 0xFF) << 24;
    }
    return frame;
}

#endif  // FRAMEWRITER_TESTS_WRITER_WRITERTESTSUPPORT_H

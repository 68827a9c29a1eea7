// What the writer's tests share: a fresh recording fake for every test, and small helpers.
#ifndef FRAMEWRITER_TESTS_WRITER_WRITERTESTSUPPORT_H
#define FRAMEWRITER_TESTS_WRITER_WRITERTESTSUPPORT_H

#include "tests/fakes/FakePlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

#if defined(_WIN32)
// For the tests of the output file on Windows: the fake creates (and empties) the output file
// with the sink writer, as Media Foundation does, and the file `output` is removed before and
// after each test.
class OutputFileFixture : public FakePlatformTest {
protected:
    explicit OutputFileFixture(const wchar_t* output) : output_(output) {}

    void SetUp() override {
        FakePlatformTest::SetUp();
        DeleteFileW(output_);
        platform().CreateFilesWithSinkWriters();
    }
    void TearDown() override {
        DeleteFileW(output_);
        FakePlatformTest::TearDown();
    }

    bool OutputExists() const { return GetFileAttributesW(output_) != INVALID_FILE_ATTRIBUTES; }
    // The file's bytes, or "(none)" when it is missing.
    std::string OutputBytes() const {
        FILE* file = _wfopen(output_, L"rb");
        if (file == nullptr) return "(none)";
        std::string bytes;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            bytes += static_cast<char>(c);
        std::fclose(file);
        return bytes;
    }

private:
    const wchar_t* output_;
};
#endif  // _WIN32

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

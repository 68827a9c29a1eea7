// A fixture for tests of the platform's objects: the platform is started around each test.
#ifndef FRAMEWRITER_TESTS_SUPPORT_STARTEDPLATFORM_H
#define FRAMEWRITER_TESTS_SUPPORT_STARTEDPLATFORM_H

#include "platform/MediaPlatform.h"

#include <gtest/gtest.h>

namespace testsupport {

class StartedPlatform : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
    void TearDown() override { MFShutdown(); }
};

// Holds one reference and releases it at the end of the scope.
template <typename Interface>
class Held {
public:
    Held() = default;
    ~Held() { Reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    Interface** Out() {
        Reset();
        return &pointer;
    }
    Interface* Get() const { return pointer; }
    Interface* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    void Reset() {
        if (pointer != nullptr) pointer->Release();
        pointer = nullptr;
    }

private:
    Interface* pointer = nullptr;
};

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_STARTEDPLATFORM_H

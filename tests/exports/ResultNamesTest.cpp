// The library's names and advice for its result codes, as a host reads them.
#include "include/framewriter.h"
#include "tests/fakes/FakePlatform.h"  // the platform's declarations, and MakeResult on Windows too

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ResultName, GivesTheNameAndAdviceOfAKnownCode) {
    const char* name = nullptr;
    const char* advice = nullptr;
    ASSERT_EQ(framewriter_result_name(MF_E_INVALIDMEDIATYPE, &name, &advice), 0);
    EXPECT_STREQ(name, "MF_E_INVALIDMEDIATYPE");
    ASSERT_NE(advice, nullptr);
    EXPECT_NE(std::string(advice).find("even width and height"), std::string::npos) << advice;

    ASSERT_EQ(framewriter_result_name(0, &name, nullptr), 0) << "success has its name too";
    EXPECT_STREQ(name, "S_OK");
    ASSERT_EQ(framewriter_result_name(HRESULT_FROM_WIN32(ERROR_DISK_FULL), nullptr, &advice), 0);
    EXPECT_NE(std::string(advice).find("disk is full"), std::string::npos) << advice;
    EXPECT_EQ(framewriter_result_name(E_POINTER, nullptr, nullptr), 0) << "neither string wanted";
    // The ranges of the settings that the checks refuse with it.
    ASSERT_EQ(framewriter_result_name(E_INVALIDARG, nullptr, &advice), 0);
    EXPECT_NE(std::string(advice).find("bit rate from 1000 to 4294967295"), std::string::npos) << advice;
}

TEST(ResultName, AnUnknownCodeIsAnInvalidArgumentWithNoStrings) {
    const char* name = "stale";
    const char* advice = "stale";
    EXPECT_EQ(framewriter_result_name(MakeResult(0x8007001Fu), &name, &advice), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(advice, nullptr);
    EXPECT_EQ(framewriter_result_name(1, &name, &advice), static_cast<int32_t>(E_INVALIDARG)) << "S_FALSE is no result";
}

// Every code is listed once, each with its name; the list ends where the index does.
TEST(ResultName, TheListHoldsEveryCodeOnceWithItsName) {
    std::set<int32_t> codes;
    std::set<std::string> names;
    int32_t code = 0;
    int32_t index = 0;
    for (; framewriter_result_code_at(index, &code) == 0; ++index) {
        EXPECT_TRUE(codes.insert(code).second) << "code listed twice at " << index;
        const char* name = nullptr;
        const char* advice = nullptr;
        ASSERT_EQ(framewriter_result_name(code, &name, &advice), 0) << "listed but unnamed at " << index;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_NE(std::string(advice), "") << name;
    }
    EXPECT_GE(index, 30);
    // The codes the recordings with settings return are among them.
    for (const HRESULT returned : {E_INVALIDARG, E_POINTER, E_OUTOFMEMORY, MF_E_INVALIDMEDIATYPE,
                                   MakeResult(0x8001010Eu), MF_E_SINK_NO_SAMPLES_PROCESSED}) {
        EXPECT_EQ(codes.count(returned), 1u) << std::hex << returned;
    }

    code = 12345;
    EXPECT_EQ(framewriter_result_code_at(index, &code), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(framewriter_result_code_at(-1, &code), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(code, 12345) << "left as it was";
    EXPECT_EQ(framewriter_result_code_at(0, nullptr), static_cast<int32_t>(E_POINTER));
}

}  // namespace

// The library's names and advice for its result codes, as a host reads them.
#include "include/framewriter.h"
#include "tests/fakes/FakePlatform.h"  // the platform's declarations, and MakeResult on Windows too

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

// Exercises the two lookups a host uses: framewriter_result_name turns a code into its name and
// advice, and framewriter_result_code_at walks the known codes by index. Both return 0 on success
// and a result code on refusal, and hand their answers back through out pointers. The tests share
// no state; they check single lookups, then the walk from index 0 to the first refusal, then a
// table of constants against the C++ values, the library's names and the C switch. PlatformNameInC
// is compiled as C, so it needs C linkage here to be found by the linker.
extern "C" const char* PlatformNameInC(int32_t code);  // ResultCodesInC.c

namespace {

TEST(ResultName, GivesTheNameAndAdviceOfAKnownCode) {
    const char* name = nullptr;
    const char* advice = nullptr;
    ASSERT_EQ(framewriter_result_name(MF_E_INVALIDMEDIATYPE, &name, &advice), 0);
    EXPECT_STREQ(name, "MF_E_INVALIDMEDIATYPE");
    // Has to stop the test on null, because the next line builds a std::string from the pointer.
    ASSERT_NE(advice, nullptr);
    EXPECT_NE(std::string(advice).find("even width and height"), std::string::npos) << advice;

    // The two out pointers are independent: a null one means that string is not wanted, and the
    // other is still filled.
    ASSERT_EQ(framewriter_result_name(0, &name, nullptr), 0) << "success has its name too";
    EXPECT_STREQ(name, "S_OK");
    // advice still points at the first call's text here, so finding the disk wording shows that
    // this call replaced it.
    ASSERT_EQ(framewriter_result_name(HRESULT_FROM_WIN32(ERROR_DISK_FULL), nullptr, &advice), 0);
    EXPECT_NE(std::string(advice).find("disk is full"), std::string::npos) << advice;
    // E_POINTER is only the code being looked up, so the call succeeds with 0 even though both out
    // pointers are null.
    EXPECT_EQ(framewriter_result_name(E_POINTER, nullptr, nullptr), 0) << "neither string wanted";
    // The ranges of the settings that the checks refuse with it.
    ASSERT_EQ(framewriter_result_name(E_INVALIDARG, nullptr, &advice), 0);
    // The limits are matched as literal text, so a change to the range or its wording in the
    // advice must be made here too. The upper limit, 4294967295, is the largest uint32_t.
    EXPECT_NE(std::string(advice).find("bit rate from 1000 to 4294967295"), std::string::npos)
        << advice;
}

TEST(ResultName, AnUnknownCodeIsAnInvalidArgumentWithNoStrings) {
    // Non-null starting values, so that the null checks below prove the refused call cleared both
    // pointers.
    const char* name = "stale";
    const char* advice = "stale";
    EXPECT_EQ(framewriter_result_name(MakeResult(0x8007001Fu), &name, &advice),
              static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(advice, nullptr);
    // 1 is not negative, yet it is refused: a lookup goes by the known codes and not by the sign.
    EXPECT_EQ(framewriter_result_name(1, &name, &advice), static_cast<int32_t>(E_INVALIDARG))
        << "S_FALSE is no result";
}

// Every code is listed once, each with its name; the list ends where the index does.
TEST(ResultName, TheListHoldsEveryCodeOnceWithItsName) {
    std::set<int32_t> codes;
    std::set<std::string> names;
    int32_t code = 0;
    int32_t index = 0;
    // The first nonzero return ends the walk, which leaves index equal to the number of codes
    // listed.
    for (; framewriter_result_code_at(index, &code) == 0; ++index) {
        // insert().second is false when the value was already in the set, which is how a duplicate
        // shows up.
        EXPECT_TRUE(codes.insert(code).second) << "code listed twice at " << index;
        const char* name = nullptr;
        const char* advice = nullptr;
        ASSERT_EQ(framewriter_result_name(code, &name, &advice), 0)
            << "listed but unnamed at " << index;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_NE(std::string(advice), "") << name;
    }
    // Without a lower bound an empty list would pass, since the loop body would never run.
    EXPECT_GE(index, 30);
    // The codes the recordings with settings return are among them.
    for (const HRESULT returned : {E_INVALIDARG, E_POINTER, E_OUTOFMEMORY, MF_E_INVALIDMEDIATYPE,
                                   MakeResult(0x8001010Eu), MF_E_SINK_NO_SAMPLES_PROCESSED}) {
        EXPECT_EQ(codes.count(returned), 1u) << std::hex << returned;
    }

    // A marker value that shows whether a refused call writes to its output. index is now one past
    // the last entry, the smallest index refused at the upper end.
    code = 12345;
    EXPECT_EQ(framewriter_result_code_at(index, &code), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(framewriter_result_code_at(-1, &code), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(code, 12345) << "left as it was";
    // Index 0 is valid, as the walk above showed, so the null pointer alone causes this refusal.
    EXPECT_EQ(framewriter_result_code_at(0, nullptr), static_cast<int32_t>(E_POINTER));
}

// Each named code of the header is the platform's documented value, seen the same from C, and
// the library names it as the platform does; every code the library lists has its constant.
TEST(ResultName, EachNamedCodeIsThePlatformsValueOfThatName) {
    const struct {
        int32_t named;
        // Unsigned because a failure pattern does not fit a positive int32_t: 0x80070057 is
        // 2147942487, which as int32_t is -2147024809.
        uint32_t documented;  // the platform's bit pattern
        const char* platformName;
    } codes[] = {
        {FRAMEWRITER_S_OK, 0x00000000u, "S_OK"},
        {FRAMEWRITER_E_INVALIDARG, 0x80070057u, "E_INVALIDARG"},
        {FRAMEWRITER_E_POINTER, 0x80004003u, "E_POINTER"},
        {FRAMEWRITER_E_HANDLE, 0x80070006u, "E_HANDLE"},
        {FRAMEWRITER_E_OUTOFMEMORY, 0x8007000Eu, "E_OUTOFMEMORY"},
        {FRAMEWRITER_E_FAIL, 0x80004005u, "E_FAIL"},
        {FRAMEWRITER_E_UNEXPECTED, 0x8000FFFFu, "E_UNEXPECTED"},
        {FRAMEWRITER_E_NOTIMPL, 0x80004001u, "E_NOTIMPL"},
        {FRAMEWRITER_E_ACCESSDENIED, 0x80070005u, "E_ACCESSDENIED"},
        {FRAMEWRITER_E_FILE_NOT_FOUND, 0x80070002u, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
        {FRAMEWRITER_E_PATH_NOT_FOUND, 0x80070003u, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
        {FRAMEWRITER_E_DISK_FULL, 0x80070070u, "HRESULT_FROM_WIN32(ERROR_DISK_FULL)"},
        {FRAMEWRITER_E_TOO_MANY_OPEN_FILES, 0x80070004u,
         "HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)"},
        {FRAMEWRITER_E_WRITE_FAULT, 0x8007001Du, "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)"},
        {FRAMEWRITER_E_FILENAME_EXCED_RANGE, 0x800700CEu,
         "HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)"},
        {FRAMEWRITER_E_CANT_RESOLVE_FILENAME, 0x80070781u,
         "HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)"},
        {FRAMEWRITER_E_FILE_TOO_LARGE, 0x800700DFu, "HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)"},
        {FRAMEWRITER_E_SHARING_VIOLATION, 0x80070020u,
         "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)"},
        {FRAMEWRITER_E_BAD_FILE_TYPE, 0x800700DEu, "HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)"},
        {FRAMEWRITER_E_FILE_INVALID, 0x800703EEu, "HRESULT_FROM_WIN32(ERROR_FILE_INVALID)"},
        {FRAMEWRITER_E_MAX_THRDS_REACHED, 0x800700A4u,
         "HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)"},
        {FRAMEWRITER_E_CHANGED_MODE, 0x80010106u, "RPC_E_CHANGED_MODE"},
        {FRAMEWRITER_E_WRONG_THREAD, 0x8001010Eu, "RPC_E_WRONG_THREAD"},
        {FRAMEWRITER_E_PLATFORM_NOT_INITIALIZED, 0xC00D36B0u, "MF_E_PLATFORM_NOT_INITIALIZED"},
        {FRAMEWRITER_E_BUFFERTOOSMALL, 0xC00D36B1u, "MF_E_BUFFERTOOSMALL"},
        {FRAMEWRITER_E_INVALIDREQUEST, 0xC00D36B2u, "MF_E_INVALIDREQUEST"},
        {FRAMEWRITER_E_INVALIDSTREAMNUMBER, 0xC00D36B3u, "MF_E_INVALIDSTREAMNUMBER"},
        {FRAMEWRITER_E_INVALIDMEDIATYPE, 0xC00D36B4u, "MF_E_INVALIDMEDIATYPE"},
        {FRAMEWRITER_E_NOT_INITIALIZED, 0xC00D36B6u, "MF_E_NOT_INITIALIZED"},
        {FRAMEWRITER_E_INVALIDTYPE, 0xC00D36BDu, "MF_E_INVALIDTYPE"},
        {FRAMEWRITER_E_UNSUPPORTED_BYTESTREAM_TYPE, 0xC00D36C4u,
         "MF_E_UNSUPPORTED_BYTESTREAM_TYPE"},
        {FRAMEWRITER_E_INVALID_FILE_FORMAT, 0xC00D36BEu, "MF_E_INVALID_FILE_FORMAT"},
        {FRAMEWRITER_E_ATTRIBUTENOTFOUND, 0xC00D36E6u, "MF_E_ATTRIBUTENOTFOUND"},
        {FRAMEWRITER_E_NO_SAMPLE_TIMESTAMP, 0xC00D36C8u, "MF_E_NO_SAMPLE_TIMESTAMP"},
        {FRAMEWRITER_E_SINK_NO_SAMPLES_PROCESSED, 0xC00D4A44u, "MF_E_SINK_NO_SAMPLES_PROCESSED"},
        {FRAMEWRITER_E_TOPO_CODEC_NOT_FOUND, 0xC00D5212u, "MF_E_TOPO_CODEC_NOT_FOUND"},
    };
    std::set<int32_t> named;
    for (const auto& code : codes) {
        SCOPED_TRACE(code.platformName);
        EXPECT_EQ(static_cast<uint32_t>(code.named), code.documented);
        // Looks up the documented value, not the constant, so the C switch matches only if C sees
        // the same number. An unmatched code gives a null pointer, which EXPECT_STREQ reports as a
        // mismatch.
        EXPECT_STREQ(PlatformNameInC(static_cast<int32_t>(code.documented)), code.platformName);
        const char* name = nullptr;
        ASSERT_EQ(framewriter_result_name(code.named, &name, nullptr), 0);
        EXPECT_STREQ(name, code.platformName);
        named.insert(code.named);
    }
    int32_t listed = 0;
    for (int32_t index = 0; framewriter_result_code_at(index, &listed) == 0; ++index) {
        // The reverse direction: a code added to the library's list fails here until it has a row
        // in the table above.
        EXPECT_EQ(named.count(listed), 1u) << "listed without a constant: " << std::hex << listed;
    }
    // The set drops repeats, so two rows with the same value would make it smaller than the table.
    EXPECT_EQ(named.size(), std::size(codes)) << "a code named twice";
}

}  // namespace

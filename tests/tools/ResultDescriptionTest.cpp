// The library's table of result codes, which the recorder reads, against the platform's own
// declarations of the codes; and the recorder's descriptions of codes.
#include "tools/ResultDescription.h"

#include "include/framewriter.h"
#include "platform/MediaPlatform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DeclaredCode {
    const char* name;
    HRESULT value;
};

// The library's name of `code`, or null for a code it does not know.
const char* LibraryName(std::int32_t code) {
    const char* name = nullptr;
    return framewriter_result_name(code, &name, nullptr) == 0 ? name : nullptr;
}

// The codes the library lists, in its order.
std::vector<std::int32_t> ListedCodes() {
    std::vector<std::int32_t> codes;
    std::int32_t code = 0;
    for (std::int32_t index = 0; framewriter_result_code_at(index, &code) == 0; ++index)
        codes.push_back(code);
    return codes;
}

// Every code the library can return, under the name the platform gives it.
const DeclaredCode kDeclaredCodes[] = {
    {"S_OK", S_OK},
    {"E_INVALIDARG", E_INVALIDARG},
    {"E_POINTER", E_POINTER},
    {"E_HANDLE", MakeResult(0x80070006u)},  // a recording's handle that is not a live one
    {"E_OUTOFMEMORY", E_OUTOFMEMORY},
    {"E_FAIL", E_FAIL},
    {"E_UNEXPECTED", E_UNEXPECTED},
    {"E_NOTIMPL", E_NOTIMPL},
    {"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    {"HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"E_ACCESSDENIED", E_ACCESSDENIED},
    {"HRESULT_FROM_WIN32(ERROR_DISK_FULL)", HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
    // Win32 errors that the Linux platform maps errno values to, by their Win32 numbers.
    {"HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)", HRESULT_FROM_WIN32(4)},
    {"HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)", HRESULT_FROM_WIN32(29)},
    {"HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)", HRESULT_FROM_WIN32(206)},
    {"HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)", HRESULT_FROM_WIN32(1921)},
    {"HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)", HRESULT_FROM_WIN32(223)},
    // The recording's file: held by another recording, not a file, or changed by another program.
    {"HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)", HRESULT_FROM_WIN32(32)},
    {"HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)", HRESULT_FROM_WIN32(222)},
    {"HRESULT_FROM_WIN32(ERROR_FILE_INVALID)", HRESULT_FROM_WIN32(1006)},
    {"HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)", HRESULT_FROM_WIN32(164)},  // no thread granted
    {"RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE},
    {"RPC_E_WRONG_THREAD", MakeResult(0x8001010Eu)},  // in a forked copy of a recording process
    {"MF_E_PLATFORM_NOT_INITIALIZED", MF_E_PLATFORM_NOT_INITIALIZED},
    {"MF_E_BUFFERTOOSMALL", MF_E_BUFFERTOOSMALL},
    {"MF_E_INVALIDREQUEST", MF_E_INVALIDREQUEST},
    {"MF_E_INVALIDSTREAMNUMBER", MF_E_INVALIDSTREAMNUMBER},
    {"MF_E_INVALIDMEDIATYPE", MF_E_INVALIDMEDIATYPE},
    {"MF_E_NOT_INITIALIZED", MF_E_NOT_INITIALIZED},
    {"MF_E_INVALIDTYPE", MF_E_INVALIDTYPE},
    {"MF_E_UNSUPPORTED_BYTESTREAM_TYPE", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"MF_E_INVALID_FILE_FORMAT", MF_E_INVALID_FILE_FORMAT},
    {"MF_E_ATTRIBUTENOTFOUND", MF_E_ATTRIBUTENOTFOUND},
    {"MF_E_NO_SAMPLE_TIMESTAMP", MF_E_NO_SAMPLE_TIMESTAMP},
    {"MF_E_SINK_NO_SAMPLES_PROCESSED", MF_E_SINK_NO_SAMPLES_PROCESSED},
    {"MF_E_TOPO_CODEC_NOT_FOUND", MF_E_TOPO_CODEC_NOT_FOUND},
};

TEST(ResultNames, EveryDeclaredCodeHasItsNameAndAdvice) {
    for (const DeclaredCode& declared : kDeclaredCodes) {
        SCOPED_TRACE(declared.name);
        ASSERT_NE(LibraryName(declared.value), nullptr);
        EXPECT_STREQ(LibraryName(declared.value), declared.name);
        ASSERT_NE(ResultAdvice(declared.value), nullptr);
        EXPECT_NE(std::string(ResultAdvice(declared.value)), "");
    }
    EXPECT_EQ(ListedCodes().size(), std::size(kDeclaredCodes))
        << "an entry without a declared code";
}

// A result code that is added to the platform's declarations must get its name here as well,
// or the recorder would show it as a bare number.
TEST(ResultNames, KnowsEveryCodeOfThePlatformDeclarations) {
    std::ifstream declarations(FRAMEWRITER_MEDIA_PLATFORM_HEADER);
    ASSERT_TRUE(declarations) << FRAMEWRITER_MEDIA_PLATFORM_HEADER;
    std::stringstream text;
    text << declarations.rdbuf();
    const std::string header = text.str();
    const std::regex declaration(R"(constexpr HRESULT (\w+) = MakeResult\(0x([0-9A-Fa-f]+)u\))");
    int declared = 0;
    for (auto match = std::sregex_iterator(header.begin(), header.end(), declaration);
         match != std::sregex_iterator(); ++match, ++declared) {
        const std::string name = (*match)[1];
        const auto code = static_cast<std::int32_t>(std::stoul((*match)[2], nullptr, 16));
        ASSERT_NE(LibraryName(code), nullptr) << name << " is declared but has no entry";
        EXPECT_EQ(LibraryName(code), name);
    }
    EXPECT_GE(declared, 20) << "the declarations were not found: has their form changed?";
}

TEST(ResultNames, CodesAndNamesAreUnique) {
    std::set<std::int32_t> codes;
    std::set<std::string> names;
    for (const std::int32_t code : ListedCodes()) {
        ASSERT_NE(LibraryName(code), nullptr) << ResultHex(code) << " is listed but has no name";
        EXPECT_TRUE(codes.insert(code).second) << LibraryName(code);
        EXPECT_TRUE(names.insert(LibraryName(code)).second) << LibraryName(code);
    }
}

TEST(ResultNames, Descriptions) {
    const struct {
        std::int32_t code;
        const char* description;
    } cases[] = {
        {MF_E_UNSUPPORTED_BYTESTREAM_TYPE, "0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE"},
        {E_INVALIDARG, "0x80070057 E_INVALIDARG"},
        {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
         "0x80070003 HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
        {S_OK, "0x00000000 S_OK"},
        {HRESULT_FROM_WIN32(31),
         "0x8007001F HRESULT_FROM_WIN32(31)"},    // a Win32 error without a name
        {MakeResult(0xC00D0001u), "0xC00D0001"},  // unknown: the number alone
        {MakeResult(0x12345678u), "0x12345678"},
    };
    for (const auto& expected : cases) {
        EXPECT_EQ(DescribeResult(expected.code), expected.description);
    }
}

// The advice the recorder prints is the library's own string; a code it does not know has none.
TEST(ResultNames, AdviceIsTheLibrarysOrNone) {
    const char* advice = nullptr;
    ASSERT_EQ(framewriter_result_name(MF_E_INVALIDMEDIATYPE, nullptr, &advice), 0);
    EXPECT_EQ(ResultAdvice(MF_E_INVALIDMEDIATYPE), advice);
    EXPECT_EQ(ResultAdvice(HRESULT_FROM_WIN32(31)), nullptr);
    EXPECT_EQ(ResultAdvice(MakeResult(0xC00D0001u)), nullptr);
}

}  // namespace

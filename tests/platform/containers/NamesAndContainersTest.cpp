// File names (UTF-16 to UTF-8), containers by extension, and result codes of system failures.
#include "platform/compat/containers/ContainerChoice.h"
#include "platform/compat/files/Utf16Name.h"
#include "platform/compat/media/ResultCodes.h"
#include "tests/support/ResultText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace compattest {

using namespace testsupport;

namespace {

// Table-driven checks of three conversions: UTF-16 names to UTF-8, paths to muxer names, and errno
// or libav codes to HRESULTs. The name table feeds a parameterized suite, so each row runs as its
// own test. The container and errno tables are looped over inside one test each, so the text
// streamed into an expectation tells which row failed.
struct NameCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only characters
    // gtest accepts there.
    const char* label;
    std::u16string name;
    HRESULT expected;
    std::string utf8;  // when accepted
};

const NameCase kNameCases[] = {
    {"Ascii", u"/tmp/video.mp4", S_OK, "/tmp/video.mp4"},
    {"TwoByteSequences", u"caf\u00E9-\u00FC.mkv", S_OK, "caf\xC3\xA9-\xC3\xBC.mkv"},
    {"ThreeByteSequences", u"\u30D3\u30C7\u30AA.mov", S_OK,
     "\xE3\x83\x93\xE3\x83\x87\xE3\x82\xAA.mov"},
    {"LastBeforeTheSurrogates", u"\uD7FF", S_OK, "\xED\x9F\xBF"},
    {"FirstAfterTheSurrogates", u"\uE000", S_OK, "\xEE\x80\x80"},
    // U+1F3A5 (movie camera) as the pair D83C DFA5: one four-byte sequence.
    {"SurrogatePair", u"\U0001F3A5.mp4", S_OK, "\xF0\x9F\x8E\xA5.mp4"},
    {"HighestCodePoint", u"\U0010FFFF", S_OK, "\xF4\x8F\xBF\xBF"},
    {"Empty", u"", E_INVALIDARG, ""},
    {"HighSurrogateAtTheEnd", u"name\xD83C", E_INVALIDARG, ""},
    {"HighSurrogateBeforeAnotherCharacter", std::u16string(u"a\xD83C") + u"b.mp4", E_INVALIDARG,
     ""},
    {"TwoHighSurrogates", std::u16string(u"\xD83C\xD83C\xDFA5"), E_INVALIDARG, ""},
    {"LowSurrogateAlone", std::u16string(u"\xDFA5.mp4"), E_INVALIDARG, ""},
    {"PairReversed", std::u16string(u"\xDFA5\xD83C"), E_INVALIDARG, ""},
};

class Utf16Name : public ::testing::TestWithParam<NameCase> {};

TEST_P(Utf16Name, ConvertsOrRefuses) {
    const NameCase& c = GetParam();
    // Starts non-empty so that the comparison below also proves old text is replaced on success
    // and cleared on refusal.
    std::string utf8 = "left over";
    // Only a pointer is passed, so the terminator from c_str() marks where the name ends.
    EXPECT_EQ(Hex(compat::Utf16NameToUtf8(reinterpret_cast<LPCWSTR>(c.name.c_str()), &utf8)),
              Hex(c.expected));
    EXPECT_EQ(utf8, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16Name, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(Utf16NameNull, IsRefused) {
    std::string utf8;
    EXPECT_EQ(Hex(compat::Utf16NameToUtf8(nullptr, &utf8)), Hex(E_INVALIDARG));
}

struct ContainerCase {
    const char* path;
    const char* muxer;  // null: refused
};

// Only what follows the last dot of the last path component counts: "dir.avi/a.mkv" is matroska,
// while "dir.mp4/a" has no extension. The match is on the whole extension, so "a.mp", "a.mp4x" and
// a trailing space are refused.
const ContainerCase kContainerCases[] = {
    {"a.mp4", "mp4"},
    {"a.MP4", "mp4"},
    {"a.m4v", "mp4"},
    {"a.mov", "mov"},
    {"a.MoV", "mov"},
    {"a.3gp", "3gp"},
    {"a.3g2", "3g2"},
    {"a.mkv", "matroska"},
    {"a.MKV", "matroska"},
    {"a.avi", "avi"},
    {"a.ts", "mpegts"},
    {"a.TS", "mpegts"},
    {"a.flv", "flv"},
    {"dir.avi/a.mkv", "matroska"},
    {"a.tar.mp4", "mp4"},
    {".mp4", "mp4"},
    {"a.webm", "webm"},
    {"a.WebM", "webm"},
    // No container.
    {"a.wmv", nullptr},
    {"a.mp3", nullptr},
    {"a.txt", nullptr},
    {"a", nullptr},
    {"a.", nullptr},
    {"a.mp4.", nullptr},
    {"dir.mp4/a", nullptr},
    {"a.mp4x", nullptr},
    {"a.mp", nullptr},
    {"a.mp4 ", nullptr},
};

TEST(ContainerChoice, FollowsTheExtensionInAnyCase) {
    for (const ContainerCase& c : kContainerCases) {
        const char* muxer = compat::MuxerForPath(c.path);
        if (c.muxer == nullptr) {
            // The message is built only on failure, when muxer is not null.
            EXPECT_EQ(muxer, nullptr) << c.path << " gave " << muxer;
        } else {
            // Ends the whole test at the first null, leaving later rows untried.
            ASSERT_NE(muxer, nullptr) << c.path;
            EXPECT_STREQ(muxer, c.muxer) << c.path;
        }
    }
}

struct ErrnoCase {
    int error;
    HRESULT expected;
};

// HRESULT_FROM_WIN32 puts the Win32 code in the low 16 bits under 0x8007, the form the literal
// rows spell out.
const ErrnoCase kErrnoCases[] = {
    {0, S_OK},
    {ENOENT, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {ENOTDIR, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {EACCES, E_ACCESSDENIED},
    {EPERM, E_ACCESSDENIED},
    {EROFS, E_ACCESSDENIED},
    {EISDIR, E_ACCESSDENIED},
    {ENOSPC, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
    {EDQUOT, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
    {ENOMEM, E_OUTOFMEMORY},
    {EFBIG, MakeResult(0x800700DFu)},         // ERROR_FILE_TOO_LARGE
    {ENAMETOOLONG, MakeResult(0x800700CEu)},  // ERROR_FILENAME_EXCED_RANGE
    {EMFILE, MakeResult(0x80070004u)},        // ERROR_TOO_MANY_OPEN_FILES
    {EIO, MakeResult(0x8007001Du)},           // ERROR_WRITE_FAULT
    {ELOOP, MakeResult(0x80070781u)},         // ERROR_CANT_RESOLVE_FILENAME
    {EPIPE, E_FAIL},
};

TEST(ResultCodes, SystemErrorsKeepTheirPlatformMeaning) {
    for (const ErrnoCase& c : kErrnoCases) {
        EXPECT_EQ(Hex(compat::ResultFromErrno(c.error)), Hex(c.expected)) << "errno " << c.error;
        // Zero has no negative form; LibraryErrors covers it.
        if (c.error != 0) {
            EXPECT_EQ(Hex(compat::ResultFromAvError(AVERROR(c.error))), Hex(c.expected))
                << "AVERROR(" << c.error << ")";
        }
    }
}

TEST(ResultCodes, LibraryErrors) {
    EXPECT_EQ(Hex(compat::ResultFromAvError(0)), Hex(S_OK));
    // The sign decides: 17 is also an errno value, but only its negative is an error here.
    EXPECT_EQ(Hex(compat::ResultFromAvError(17)), Hex(S_OK)) << "positive counts are successes";
    EXPECT_EQ(Hex(compat::ResultFromAvError(AVERROR_ENCODER_NOT_FOUND)),
              Hex(MF_E_TOPO_CODEC_NOT_FOUND));
    EXPECT_EQ(Hex(compat::ResultFromAvError(AVERROR_MUXER_NOT_FOUND)),
              Hex(MF_E_UNSUPPORTED_BYTESTREAM_TYPE));
    EXPECT_EQ(Hex(compat::ResultFromAvError(AVERROR_BUG)), Hex(E_FAIL));
    EXPECT_EQ(Hex(compat::ResultFromAvError(AVERROR_INVALIDDATA)), Hex(E_FAIL));
}

}  // namespace
}  // namespace compattest

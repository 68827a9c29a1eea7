// The new file that replaces an existing one: its hidden name, and the way a file system without
// unnamed files takes: made under that name, put in place in one rename, or dropped.
#include "platform/compat/files/FileReplacement.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace compattest {

using namespace testsupport;
namespace {

struct NameCase {
    const char* label;
    std::string name;
    std::string stem;       // what the hidden name starts with
    std::string extension;  // what it ends with
};

const NameCase kNameCases[] = {
    {"WithAnExtension", "holiday.mp4", ".holiday.unfinished-", ".mp4"},
    {"WithTwoDots", "take.2.mkv", ".take.2.unfinished-", ".mkv"},
    {"WithoutAnExtension", "recording", ".recording.unfinished-", ""},
    {"HiddenAlready", ".clip", "..clip.unfinished-", ""},
    // The longest name there is: its stem is cut, its extension kept.
    {"OfTheLongestLength", std::string(251, 'n') + ".mp4", "." + std::string(230, 'n'), ".mp4"},
    // Cut between characters of UTF-8: "é" is two bytes, and the cut falls between them.
    {"CutInsideACharacter",
     "ab" +
         [] {
             std::string e;
             for (int i = 0; i < 125; ++i) e += "\xC3\xA9";
             return e;
         }() +
         ".ts",
     ".ab\xC3\xA9", ".ts"},
};

class HiddenName : public ::testing::TestWithParam<NameCase> {};

TEST_P(HiddenName, IsHiddenMarkedAndKeepsTheExtensionWithinTheLongestName) {
    const NameCase& c = GetParam();
    const std::string hidden = compat::HiddenReplacementName(c.name);
    EXPECT_LE(hidden.size(), 255u) << hidden;
    EXPECT_EQ(hidden.compare(0, c.stem.size(), c.stem), 0) << hidden;
    ASSERT_GE(hidden.size(), c.extension.size());
    EXPECT_EQ(hidden.substr(hidden.size() - c.extension.size()), c.extension) << hidden;
    const std::size_t mark = hidden.rfind(".unfinished-");
    ASSERT_NE(mark, std::string::npos) << hidden;
    EXPECT_EQ(hidden.size() - c.extension.size() - mark, 18u) << "six random letters: " << hidden;
    // No character of the stem is cut in two: its bytes end at a character's end.
    const std::string stem = hidden.substr(0, mark);
    EXPECT_TRUE(stem.empty() || (static_cast<unsigned char>(stem.back()) & 0xC0) != 0xC0) << hidden;
    EXPECT_NE(compat::HiddenReplacementName(c.name), hidden) << "two replacements, one name";
}

INSTANTIATE_TEST_SUITE_P(Table, HiddenName, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.label);
                         });

class NamedReplacement : public ::testing::Test {
protected:
    void SetUp() override {
        FILE* out = std::fopen(scratch.File("clip.mkv").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("old", out);
        std::fclose(out);
        ASSERT_EQ(chmod(scratch.File("clip.mkv").c_str(), 0604), 0);
        folder = open(scratch.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        existing = open(scratch.File("clip.mkv").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ASSERT_GE(existing, 0);
        file = compat::CreateReplacement(folder, "clip.mkv", existing, O_RDWR, &temporaryName,
                                         compat::ReplacementKind::Named);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "new", 3), 3);
    }
    void TearDown() override {
        close(file);
        close(existing);
        close(folder);
    }

    ScratchFolder scratch;
    int folder = -1;
    int existing = -1;
    int file = -1;
    std::string temporaryName;
};

TEST_F(NamedReplacement, TakesTheNameInOneRenameWithTheOldPermissions) {
    ASSERT_FALSE(temporaryName.empty());
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{temporaryName, "clip.mkv"}));
    EXPECT_EQ(ReadText(scratch.File("clip.mkv")), "old");
    ASSERT_EQ(compat::PutReplacementInPlace(folder, "clip.mkv", file, &temporaryName), 0);
    EXPECT_TRUE(temporaryName.empty());
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mkv"});
    EXPECT_EQ(ReadText(scratch.File("clip.mkv")), "new");
    struct stat status = {};
    ASSERT_EQ(stat(scratch.File("clip.mkv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
}

TEST_F(NamedReplacement, DroppedLeavesTheOldFileAlone) {
    compat::DropReplacement(folder, &temporaryName);
    EXPECT_TRUE(temporaryName.empty());
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mkv"});
    EXPECT_EQ(ReadText(scratch.File("clip.mkv")), "old");
}

}  // namespace
}  // namespace compattest

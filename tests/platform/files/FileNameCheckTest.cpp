// The check that the name a file was opened by still leads to it, on its own: what another
// program may do to the file or to a folder on its way, names relative to the working folder,
// and names longer than the system takes in one call.
#include "platform/compat/files/FileNameCheck.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace compattest {

using namespace testsupport;
namespace {

TEST(SplitPath, CutsAtTheLastSlash) {
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"clip.mp4", ".", "clip.mp4"},
        {"a/clip.mp4", "a", "clip.mp4"},
        {"/clip.mp4", "/", "clip.mp4"},
        {"/a/b/clip.mp4", "/a/b", "clip.mp4"},
        {"a/", "a", ""},
        {"./clip", ".", "clip"},
        {"a//clip", "a/", "clip"},
        {"", ".", ""},
    };
    for (const auto& c : cases) {
        std::string folder = "left over";
        std::string name = "left over";
        compat::SplitPath(c.path, &folder, &name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

void WriteFile(const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr) << path;
    std::fputs("recording", out);
    ASSERT_EQ(std::fclose(out), 0);
}

// A file "folder/clip.mp4" in a scratch folder, opened as the output file opens it: the file,
// and the folder that holds it, by their descriptors.
class FileNameCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(FolderPath().c_str(), 0700), 0);
        ASSERT_NO_FATAL_FAILURE(WriteFile(FilePath()));
        file = open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
        folder = open(FolderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        ASSERT_GE(folder, 0);
    }
    void TearDown() override {
        if (file >= 0) close(file);
        if (folder >= 0) close(folder);
    }
    std::string FolderPath() const { return scratch.File("folder"); }
    std::string FilePath() const { return FolderPath() + "/clip.mp4"; }

    bool Refers(const compat::FileNameCheck& check) const {
        return check.RefersTo(file, folder, "clip.mp4");
    }

    ScratchFolder scratch;
    int file = -1;
    int folder = -1;
};

struct ChangeCase {
    const char* label;
    std::function<void(const std::string& scratch)> change;  // what another program does
    bool refers;
};

const ChangeCase kChangeCases[] = {
    {"Nothing", [](const std::string&) {}, true},
    {"FileRenamed",
     [](const std::string& s) {
         ASSERT_EQ(rename((s + "/folder/clip.mp4").c_str(), (s + "/folder/moved.mp4").c_str()), 0);
     },
     false},
    {"FileDeleted",
     [](const std::string& s) { ASSERT_EQ(unlink((s + "/folder/clip.mp4").c_str()), 0); }, false},
    {"FileReplaced",
     [](const std::string& s) {
         ASSERT_NO_FATAL_FAILURE(WriteFile(s + "/other.mp4"));
         ASSERT_EQ(rename((s + "/other.mp4").c_str(), (s + "/folder/clip.mp4").c_str()), 0);
     },
     false},
    {"FolderRenamed",
     [](const std::string& s) {
         ASSERT_EQ(rename((s + "/folder").c_str(), (s + "/moved").c_str()), 0);
     },
     false},
    {"FolderReplacedByAnother",
     [](const std::string& s) {
         ASSERT_EQ(rename((s + "/folder").c_str(), (s + "/moved").c_str()), 0);
         ASSERT_EQ(mkdir((s + "/folder").c_str(), 0700), 0);
         ASSERT_NO_FATAL_FAILURE(WriteFile(s + "/folder/clip.mp4"));
     },
     false},
    {"FileLinkedUnderASecondName",
     [](const std::string& s) {
         ASSERT_EQ(link((s + "/folder/clip.mp4").c_str(), (s + "/folder/second.mp4").c_str()), 0);
     },
     true},
};

class FileNameChange : public FileNameCheckTest,
                       public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FileNameChange, DecidesWhetherTheNameStillRefersToTheFile) {
    compat::FileNameCheck check;
    ASSERT_EQ(Hex(check.Remember(FilePath(), FolderPath())), Hex(S_OK));
    ASSERT_NO_FATAL_FAILURE(GetParam().change(scratch.Path()));
    EXPECT_EQ(Refers(check), GetParam().refers);
}

INSTANTIATE_TEST_SUITE_P(Table, FileNameChange, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(FileNameCheckTest, RefersToNothingWithoutANameADescriptorOrAfterForget) {
    compat::FileNameCheck check;
    EXPECT_FALSE(Refers(check));
    ASSERT_EQ(Hex(check.Remember(FilePath(), FolderPath())), Hex(S_OK));
    EXPECT_TRUE(Refers(check));
    EXPECT_FALSE(check.RefersTo(-1, folder, "clip.mp4"));
    EXPECT_FALSE(check.RefersTo(file, -1, "clip.mp4"));
    EXPECT_FALSE(check.RefersTo(file, folder, "other.mp4"));
    check.Forget();
    EXPECT_FALSE(Refers(check));
}

// The working folder of the process, put back at the end.
class WorkingFolder {
public:
    WorkingFolder() : saved(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~WorkingFolder() {
        if (saved >= 0 && fchdir(saved) != 0) std::perror("fchdir");
        if (saved >= 0) close(saved);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    int saved;
};

TEST_F(FileNameCheckTest, ARelativeNameIsTakenFromTheWorkingFolderOfRemember) {
    WorkingFolder working;
    ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
    compat::FileNameCheck check;
    ASSERT_EQ(Hex(check.Remember("folder/clip.mp4", "folder")), Hex(S_OK));
    EXPECT_TRUE(Refers(check));
    // A later change of the working folder does not move the name.
    ASSERT_EQ(chdir(FolderPath().c_str()), 0);
    EXPECT_TRUE(Refers(check));
    ASSERT_EQ(rename(FolderPath().c_str(), scratch.File("moved").c_str()), 0);
    EXPECT_FALSE(Refers(check));
}

// Makes `levels` folders of 200-character names, each in the one before, from the open folder
// `base` (closed here); returns the deepest, open, and adds their names to `*path`.
int MakeFolderChain(int base, int levels, std::string* path) {
    const std::string part(200, 'f');
    int folder = base;
    for (int level = 0; level < levels && folder >= 0; ++level) {
        const int inner = mkdirat(folder, part.c_str(), 0700) == 0
                              ? openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : -1;
        close(folder);
        folder = inner;
        *path += (path->empty() ? "" : "/") + part;
    }
    return folder;
}

// A name whose folder's path is still shorter than PATH_MAX and its own is not: the system
// takes it in no single call, and it is checked through its folder.
TEST(FileNameCheckLongName, IsCheckedThroughItsFolder) {
    ScratchFolder scratch;
    std::string folderPath = scratch.Path();
    const int levels = static_cast<int>((PATH_MAX - 1 - folderPath.size()) / 201);
    const int folder = MakeFolderChain(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                                       levels, &folderPath);
    ASSERT_GE(folder, 0);
    const std::string name(250, 'n');
    const std::string path = folderPath + "/" + name;
    ASSERT_LT(folderPath.size(), static_cast<std::size_t>(PATH_MAX));
    ASSERT_GE(path.size(), static_cast<std::size_t>(PATH_MAX));
    const int file = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    struct stat status = {};
    ASSERT_NE(stat(path.c_str(), &status), 0)
        << "the system took a path of " << path.size() << " bytes";
    ASSERT_EQ(errno, ENAMETOOLONG);

    compat::FileNameCheck check;
    ASSERT_EQ(Hex(check.Remember(path, folderPath)), Hex(S_OK));
    EXPECT_TRUE(check.RefersTo(file, folder, name));
    ASSERT_EQ(renameat(folder, name.c_str(), folder, std::string(250, 'm').c_str()), 0);
    EXPECT_FALSE(check.RefersTo(file, folder, name));
    close(file);
    close(folder);
}

// A relative name whose working folder's path and folder together are too long for one call
// of the system: the name is kept relative, from the working folder held open.
TEST(FileNameCheckLongName, IsKeptRelativeToTheWorkingFolderWhenBothAreTooLongTogether) {
    ScratchFolder scratch;
    WorkingFolder working;
    std::string upperPath = scratch.Path();
    const int upper = MakeFolderChain(open(upperPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                                      10, &upperPath);
    ASSERT_GE(upper, 0);
    ASSERT_EQ(fchdir(upper), 0);
    std::string lowerPath;
    const int folder = MakeFolderChain(upper, 11, &lowerPath);
    ASSERT_GE(folder, 0);
    ASSERT_GE(upperPath.size() + 1 + lowerPath.size(), static_cast<std::size_t>(PATH_MAX));
    const int file = openat(folder, "clip.mp4", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);

    compat::FileNameCheck check;
    ASSERT_EQ(Hex(check.Remember(lowerPath + "/clip.mp4", lowerPath)), Hex(S_OK));
    EXPECT_TRUE(check.RefersTo(file, folder, "clip.mp4"));
    // From the working folder of Remember, not from the one of the check.
    ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
    EXPECT_TRUE(check.RefersTo(file, folder, "clip.mp4"));
    // A folder on the way from the working folder renamed: the name leads nowhere.
    const std::string firstLower = upperPath + "/" + lowerPath.substr(0, lowerPath.find('/'));
    ASSERT_EQ(rename(firstLower.c_str(), (upperPath + "/moved").c_str()), 0);
    EXPECT_FALSE(check.RefersTo(file, folder, "clip.mp4"));
    close(file);
    close(folder);
}

}  // namespace
}  // namespace compattest

// The scratch folders of the tests go away with everything in them, so that a test run leaves
// nothing in the system's temporary folder.
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& path) {
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0;
}

// Folders nested below `folder` until their path is longer than PATH_MAX, each made relative to
// the one above (as the tests of long relative file names make them), with a file at the bottom.
void MakeTreeDeeperThanPathMax(const std::string& folder) {
    const std::string name(200, 'd');
    int current = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(current, 0);
    for (std::size_t length = folder.size(); length <= PATH_MAX + name.size();
         length += name.size() + 1) {
        ASSERT_EQ(mkdirat(current, name.c_str(), 0700), 0);
        const int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(current);
        current = next;
        ASSERT_GE(current, 0);
    }
    const int file = openat(current, "clip.mp4", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    if (file >= 0) close(file);
    close(current);
}

TEST(ScratchFolder, GoesWithATreeDeeperThanTheLongestPath) {
    std::string path;
    {
        testsupport::ScratchFolder scratch;
        path = scratch.Path();
        MakeTreeDeeperThanPathMax(path);
    }
    EXPECT_FALSE(Exists(path)) << path << " is left behind";
}

TEST(ScratchFolder, GoesWithFoldersWhoseWritePermissionWasTakenAway) {
    std::string path;
    {
        testsupport::ScratchFolder scratch;
        path = scratch.Path();
        ASSERT_EQ(mkdir(scratch.File("locked").c_str(), 0700), 0);
        const int file =
            open(scratch.File("locked/clip.mkv").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        close(file);
        ASSERT_EQ(chmod(scratch.File("locked").c_str(), 0500), 0);
    }
    EXPECT_FALSE(Exists(path)) << path << " is left behind";
}

}  // namespace

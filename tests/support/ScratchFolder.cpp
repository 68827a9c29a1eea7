// Scratch folders.
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

std::string NewTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/framewriter-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return {};
    return pattern;
}

namespace {

// Removes everything inside the open folder, each entry named relative to its folder: a tree
// deeper than PATH_MAX (the tests of long relative names make them) goes as well.
void RemoveInside(int folder) {
    const int listed = dup(folder);
    if (listed < 0) return;
    DIR* directory = fdopendir(listed);
    if (directory == nullptr) {
        close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    for (const std::string& name : names) {
        struct stat status = {};
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            fchmodat(folder, name.c_str(), 0700, 0);  // a test may have taken the permissions away
            const int inner =
                openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                RemoveInside(inner);
                close(inner);
            }
            unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(folder, name.c_str(), 0);
        }
    }
}

}  // namespace

void RemoveTree(const std::string& path) {
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0700);  // a test may have taken the write permission away
        const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            RemoveInside(folder);
            close(folder);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> entries;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return entries;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(name);
    }
    closedir(directory);
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool FileExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

long long FileSize(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

std::string ReadText(const std::string& path) {
    std::string text;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return "(no file)";
    for (int c; (c = std::fgetc(in)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(in);
    return text;
}

ScratchFolder::ScratchFolder() : path(NewTemporaryFolder()) {
    if (path.empty()) throw std::runtime_error("no scratch folder");
}

ScratchFolder::~ScratchFolder() { RemoveTree(path); }

std::vector<std::string> ScratchFolder::Entries() const { return FolderEntries(path); }

}  // namespace testsupport

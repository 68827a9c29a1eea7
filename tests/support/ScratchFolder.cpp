// Scratch folders.
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

std::string NewTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/framewriter-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return {};
    return pattern;
}

void RemoveTree(const std::string& path) {
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0700);  // a test may have taken the write permission away
        for (const std::string& entry : FolderEntries(path)) RemoveTree(path + "/" + entry);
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

ScratchFolder::ScratchFolder() : path(NewTemporaryFolder()) {
    if (path.empty()) throw std::runtime_error("no scratch folder");
}

ScratchFolder::~ScratchFolder() { RemoveTree(path); }

std::vector<std::string> ScratchFolder::Entries() const { return FolderEntries(path); }

}  // namespace testsupport

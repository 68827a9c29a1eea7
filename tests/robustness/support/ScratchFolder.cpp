// Scratch folders and small tmpfs mounts.
#include "support/ScratchFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace robustness {
namespace {

std::string NewTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/framewriter-robustness-XXXXXX";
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

}  // namespace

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

ScratchFolder::ScratchFolder() : path(NewTemporaryFolder()) {}

ScratchFolder::~ScratchFolder() {
    if (!path.empty()) RemoveTree(path);
}

std::vector<std::string> ScratchFolder::Entries() const { return FolderEntries(path); }

SmallFileSystem::SmallFileSystem(std::size_t bytes) : path(NewTemporaryFolder()) {
    if (path.empty()) {
        whyNot = "no temporary folder";
        return;
    }
    if (geteuid() != 0) {
        whyNot = "mounting a small tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        whyNot = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
        return;
    }
    mounted = true;
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
    if (!path.empty()) rmdir(path.c_str());
}

std::vector<std::string> SmallFileSystem::Entries() const { return FolderEntries(path); }

bool SmallFileSystem::MakeReadOnly() {
    return mounted &&
           mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
}

bool SmallFileSystem::FillLeaving(std::size_t bytesLeft, const std::string& fillerName) {
    const std::string filler = File(fillerName);
    const int descriptor = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) return false;
    static const char block[4096] = {};
    off_t written = 0;
    for (;;) {
        const ssize_t count = write(descriptor, block, sizeof block);
        if (count <= 0) break;
        written += count;
    }
    const bool full = errno == ENOSPC;
    const off_t kept = std::max<off_t>(0, written - static_cast<off_t>(bytesLeft));
    const bool shrunk = ftruncate(descriptor, kept) == 0;
    close(descriptor);
    return full && shrunk;
}

}  // namespace robustness

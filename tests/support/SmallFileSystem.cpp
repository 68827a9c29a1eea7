// Small tmpfs mounts.
#include "tests/support/SmallFileSystem.h"

#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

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
    return mounted && mount("tmpfs", path.c_str(), "tmpfs",
                            MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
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

}  // namespace testsupport

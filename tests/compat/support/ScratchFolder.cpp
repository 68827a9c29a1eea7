#include "support/ScratchFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace compattest {

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool FileExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

long long FileSize(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

int OpenFileCount() {
    return static_cast<int>(testsupport::FolderEntries("/proc/self/fd").size()) - 1;  // less opendir's own
}

}  // namespace compattest

// A fresh folder under the system's temporary folder, removed with its content at the end.
#ifndef FRAMEWRITER_TESTS_COMPAT_SUPPORT_SCRATCHFOLDER_H
#define FRAMEWRITER_TESTS_COMPAT_SUPPORT_SCRATCHFOLDER_H

#include <string>
#include <vector>

namespace compattest {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path; }
    // `name` inside the folder.
    std::string File(const std::string& name) const { return path + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path;
};

// A UTF-8 string as UTF-16 (the tests' names are ASCII or spelled out as code units).
std::u16string Utf16(const std::string& ascii);

bool FileExists(const std::string& path);
long long FileSize(const std::string& path);  // -1 when there is no file
// Open file descriptors of this process.
int OpenFileCount();

}  // namespace compattest

#endif  // FRAMEWRITER_TESTS_COMPAT_SUPPORT_SCRATCHFOLDER_H

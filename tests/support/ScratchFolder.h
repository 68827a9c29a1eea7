// Scratch folders for the files the tests write: a fresh folder under the system's temporary
// folder per test, removed with all it holds at the end; and what is in them.
#ifndef FRAMEWRITER_TESTS_SUPPORT_SCRATCHFOLDER_H
#define FRAMEWRITER_TESTS_SUPPORT_SCRATCHFOLDER_H

#include <string>
#include <vector>

namespace testsupport {

class ScratchFolder {
public:
    // Throws std::runtime_error when no folder can be made.
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path; }
    // `name` inside the folder.
    std::string File(const std::string& name) const { return path + "/" + name; }
    // The names of everything in the folder (hidden files included), sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path;
};

// A new empty folder under $TMPDIR (or /tmp); "" when none can be made.
std::string NewTemporaryFolder();

// Removes `path` and everything below it, giving back write permissions a test took away.
void RemoveTree(const std::string& path);

// Everything in `folder`, sorted (hidden files included; "." and ".." not).
std::vector<std::string> FolderEntries(const std::string& folder);

// Whether anything is at `path` (a link to nowhere included).
bool FileExists(const std::string& path);
// The size of the file at `path` in bytes, -1 when there is none.
long long FileSize(const std::string& path);
// What the file at `path` holds, as text; "(no file)" when there is none.
std::string ReadText(const std::string& path);

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_SCRATCHFOLDER_H

// Whether the name a recording's file was opened by still refers to that file.
//
// The file is opened once by its name and from then on reached only through its descriptors.
// Before the recording reports success (and before it removes the file), the name must still
// lead to it: when another program moved, replaced or deleted the file, or renamed or replaced
// a folder on the way to it, the finished file would not be where the host looks for it, and
// whatever is at the name now is not the recording's to touch. Both are checked: the file's
// entry in the folder that holds it, and the name as it was given, from the root (a relative
// name from the working folder of the open).
#ifndef FRAMEWRITER_PLATFORM_COMPAT_FILES_FILENAMECHECK_H
#define FRAMEWRITER_PLATFORM_COMPAT_FILES_FILENAMECHECK_H

#include "platform/MediaPlatform.h"

#include <string>

struct stat;

namespace compat {

// "folder/name" split at its last slash: "." for a bare name, "/" for a name at the root, an
// empty name for a path that ends in a slash.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

class FileNameCheck {
public:
    FileNameCheck() = default;
    // Closes the working folder held for the name (as Forget).
    ~FileNameCheck();

    FileNameCheck(const FileNameCheck&) = delete;
    FileNameCheck& operator=(const FileNameCheck&) = delete;

    // Remembers `utf8Path` (not empty), the name a file is opened by, whose folder part is
    // `folderPath` (SplitPath): as it is when it starts at the root; a relative name from the
    // working folder's path while that path is short enough for one call of the system, else
    // from the working folder itself, held open. Returns S_OK or the failure to open the
    // working folder.
    HRESULT Remember(const std::string& utf8Path, const std::string& folderPath);

    // Whether the remembered name still refers to the open file `file`: its entry `name` in the
    // open folder `folder` (the folder that holds the file itself, after every symbolic link of
    // the name) is that file, and the name leads to it through every folder on the way (a
    // folder renamed, or replaced by another, leads elsewhere). False when a descriptor is -1
    // or nothing is remembered.
    bool RefersTo(int file, int folder, const std::string& name) const;

    // Forgets the name and closes the working folder held for it.
    void Forget();

private:
    bool GivenPathLeadsTo(const struct stat& opened) const;

    std::string givenPath;  // the name as given, from the root or from givenBase
    int givenBase = -1;     // the working folder of Remember, when givenPath is relative
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_FILES_FILENAMECHECK_H

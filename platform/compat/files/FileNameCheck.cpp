// Whether the name a recording's file was opened by still refers to that file.
#include "platform/compat/files/FileNameCheck.h"

#include "platform/compat/media/ResultCodes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

FileNameCheck::~FileNameCheck() { Forget(); }

HRESULT FileNameCheck::Remember(const std::string& utf8Path, const std::string& folderPath) {
    givenPath = utf8Path;
    if (utf8Path[0] == '/') return S_OK;
    // A relative name from the working folder's path, while that path is short enough for one
    // call of the system; else from the working folder itself, held open.
    if (char* working = getcwd(nullptr, 0)) {
        std::string absolute = working;
        std::free(working);
        if (absolute.empty() || absolute.back() != '/') absolute += '/';
        if (absolute[0] == '/' && absolute.size() + folderPath.size() < PATH_MAX) {
            givenPath = absolute + utf8Path;
            return S_OK;
        }
    }
    givenBase = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return givenBase >= 0 ? S_OK : ResultFromErrno(errno);
}

bool FileNameCheck::RefersTo(int file, int folder, const std::string& name) const {
    struct stat atName = {};
    struct stat opened = {};
    return file >= 0 && folder >= 0 && fstat(file, &opened) == 0 &&
           fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(atName, opened) && GivenPathLeadsTo(opened);
}

bool FileNameCheck::GivenPathLeadsTo(const struct stat& opened) const {
    if (givenPath.empty()) return false;
    const int base = givenBase >= 0 ? givenBase : AT_FDCWD;
    struct stat reached = {};
    if (fstatat(base, givenPath.c_str(), &reached, 0) == 0) return SameFile(reached, opened);
    if (errno != ENAMETOOLONG) return false;
    // A path longer than one call takes (its folder never is: Open reached it in one): the
    // folder, then the name in it.
    std::string folderPath;
    std::string leaf;
    SplitPath(givenPath, &folderPath, &leaf);
    const int reachedFolder = openat(base, folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (reachedFolder < 0) {
        // Without a descriptor to look with, the file's entry in its folder is all that is known.
        return errno == EMFILE || errno == ENFILE;
    }
    const bool leads =
        fstatat(reachedFolder, leaf.c_str(), &reached, 0) == 0 && SameFile(reached, opened);
    close(reachedFolder);
    return leads;
}

void FileNameCheck::Forget() {
    if (givenBase >= 0) close(givenBase);
    givenBase = -1;
    givenPath.clear();
}

}  // namespace compat

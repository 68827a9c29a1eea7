// The words of a failure to open the recording's file.
#include "platform/compat/files/OpenFailureWords.h"

#include "common/FailureWords.h"
#include "platform/compat/media/ResultCodes.h"

#include <cerrno>
#include <cstring>

namespace compat {

// Each phrase is only the end of a sentence: callers put it after words such as "cannot create
// clips/a.mp4: ", so "it" stands for the path or folder named there.
std::string SystemReason(int error) {
    switch (error) {
    case ENOENT: return "it does not exist";
    case ENOTDIR: return "a part of it is a file, not a folder";
    case EACCES:
    case EPERM: return "permission is refused";
    case EROFS: return "the file system is read-only";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the user's disk quota is used up";
    case ELOOP: return "it leads through too many symbolic links";
    case ENAMETOOLONG: return "the name is too long for the file system";
    case EMFILE: return "the process has no file descriptor left (ulimit -n)";
    case ENFILE: return "the system has no file descriptor left";
    case ETXTBSY: return "it is a program being run";
    case EIO: return "the disk failed to read or write";
    default: break;
    }
    // The text is copied into the returned string before this buffer goes out of scope.
    char buffer[128] = {};
    // GNU's strerror_r, which returns its text (in the buffer or a static string).
    return std::string("the system says: ") + strerror_r(error, buffer, sizeof buffer);
}

// The Folder and Create branches return in every case, so the code after them handles Existing
// alone. The errno value comes as an argument because later calls may overwrite errno itself.
void SayWhyOpenFailed(const std::string& path, const std::string& folderPath, OpenStep step,
                      int error, bool existingOnly) {
    const HRESULT hr = ResultFromErrno(error);
    const char* file = path.c_str();
    const char* folder = folderPath.c_str();
    if (step == OpenStep::Folder) {
        // At this step it is not known yet whether the file exists, so the verb follows the use.
        const char* verb = existingOnly ? "open" : "create";
        switch (error) {
        case ENOENT:
            failure_words::Set(hr, "cannot %s %s: the folder %s does not exist", verb, file,
                               folder);
            return;
        // OpenFolder has already retried an EACCES with O_PATH, so a folder that merely may not be
        // listed does not end here.
        case EACCES:
        case EPERM:
            failure_words::Set(hr, "cannot %s %s: permission to enter the folder %s is refused",
                               verb, file, folder);
            return;
        // With ENOTDIR and the folder "clips" the words end "the folder clips cannot be opened: a
        // part of it is a file, not a folder".
        default:
            failure_words::Set(hr, "cannot %s %s: the folder %s cannot be opened: %s", verb, file,
                               folder, SystemReason(error).c_str());
            return;
        }
    }
    if (step == OpenStep::Create) {
        switch (error) {
        case ENOENT:
            // The folder was opened: it is there, but its file system makes no files on request
            // (/proc, /sys and their like).
            failure_words::Set(hr, "cannot create %s: the folder %s exists but takes no new files",
                               file, folder);
            return;
        // No file is there yet to refuse access, so the words blame the folder.
        case EACCES:
        case EPERM:
            failure_words::Set(
                hr, "cannot create %s: permission to create files in the folder %s is refused",
                file, folder);
            return;
        default:
            failure_words::Set(hr, "cannot create %s: %s", file, SystemReason(error).c_str());
            return;
        }
    }
    // Open handles ENOENT and ENXIO itself; other errors, such as EROFS, get their reason from
    // SystemReason below.
    if (error == EACCES || error == EPERM) {
        failure_words::Set(hr, "cannot write %s: permission to write the file is refused", file);
    } else {
        failure_words::Set(hr, "cannot open %s: %s", file, SystemReason(error).c_str());
    }
}

}  // namespace compat

// The recording's file: opened once, locked, written and read back through its descriptors.
#include "platform/compat/files/OutputFile.h"

#include "common/FailureWords.h"
#include "platform/compat/files/DescriptorWrites.h"
#include "platform/compat/files/FileReplacement.h"
#include "platform/compat/files/OpenFailureWords.h"
#include "platform/compat/media/ResultCodes.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace compat {

namespace {

// Win32 error numbers of the file's own failures.
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorBadFileType = 222;
constexpr DWORD kErrorFileInvalid = 1006;

// Symbolic links followed from the name to the file, as the system's own limit.
constexpr int kMaxSymbolicLinks = 40;

// A folder, relative to `base`, opened for reading its entries and for syncing them; a folder
// that may be searched but not listed is opened as a path only (it cannot be synced then).
int OpenFolder(int base, const std::string& path) {
    int descriptor = openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES) {
        descriptor = openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return descriptor;
}

// Syncs a folder's entries; a folder opened as a path only cannot be synced, and some file
// systems do not sync folders: neither is a failure of the recording.
int SyncFolder(int folder) {
    if (fsync(folder) == 0 || errno == EBADF || errno == EINVAL) return 0;
    return errno;
}

// Whether the entry `name` of `folder` is the open file `descriptor` itself.
bool EntryIsFile(int folder, const std::string& name, int descriptor) {
    struct stat entry = {};
    struct stat open = {};
    return fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(descriptor, &open) == 0 && entry.st_dev == open.st_dev &&
           entry.st_ino == open.st_ino;
}

int CloseDescriptor(int* descriptor) {
    int error = 0;
    if (*descriptor >= 0 && close(*descriptor) != 0 && errno != EINTR) error = errno;
    *descriptor = -1;
    return error;
}

}  // namespace

OutputFile::~OutputFile() { Close(); }

HRESULT OutputFile::Open(const std::string& utf8Path, Use use) {
    if (file >= 0) return MF_E_INVALIDREQUEST;
    std::string folderPath;
    SplitPath(utf8Path, &folderPath, &name);
    if (name.empty()) {  // "folder/": a folder, not a file
        failure_words::Set(E_ACCESSDENIED,
                           "cannot record to %s: the name ends in /, which names a folder",
                           utf8Path.c_str());
        return E_ACCESSDENIED;
    }

    folder = OpenFolder(AT_FDCWD, folderPath);
    if (folder < 0) {
        const int error = errno;
        SayWhyOpenFailed(utf8Path, folderPath, OpenStep::Folder, error, use == Use::Complete);
        return ResultFromErrno(error);
    }

    HRESULT hr = nameCheck.Remember(utf8Path, folderPath);
    accessMode = use == Use::Record ? O_WRONLY : O_RDWR;
    const int access = accessMode | O_CLOEXEC | O_NOCTTY;
    // What is at the name is looked at before it is opened: a device is never opened, and a
    // pipe without a reader would block the open.
    struct stat existing = {};
    if (fstatat(folder, name.c_str(), &existing, 0) == 0 && !S_ISREG(existing.st_mode)) {
        hr = S_ISDIR(existing.st_mode) ? E_ACCESSDENIED : HRESULT_FROM_WIN32(kErrorBadFileType);
        const char* kind = S_ISDIR(existing.st_mode)    ? "a folder"
                           : S_ISFIFO(existing.st_mode) ? "a pipe"
                           : S_ISSOCK(existing.st_mode) ? "a socket"
                                                        : "a device";
        failure_words::Set(hr, "cannot record to %s: it is %s, not a regular file",
                           utf8Path.c_str(), kind);
    }
    // An existing file is opened as it is; a new one is created. Between the two another
    // process may create or remove the file: then the other way is tried again.
    for (int attempt = 0; SUCCEEDED(hr) && file < 0 && attempt < 4; ++attempt) {
        file = openat(folder, name.c_str(), access | O_NONBLOCK);
        if (file >= 0) break;
        if (errno != ENOENT) {
            const int error = errno;
            if (error == ENXIO) {
                hr = HRESULT_FROM_WIN32(kErrorBadFileType);
                failure_words::Set(
                    hr, "cannot record to %s: it is a device or socket, not a regular file",
                    utf8Path.c_str());
            } else {
                hr = ResultFromErrno(error);
                SayWhyOpenFailed(utf8Path, folderPath, OpenStep::Existing, error);
            }
            break;
        }
        if (use == Use::Complete) {
            hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            failure_words::Set(hr, "cannot complete %s: there is no file at the name",
                               utf8Path.c_str());
            break;
        }
        file = openat(folder, name.c_str(), access | O_CREAT | O_EXCL, 0666);
        if (file >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) {
            const int error = errno;
            hr = ResultFromErrno(error);
            SayWhyOpenFailed(utf8Path, folderPath, OpenStep::Create, error);
            break;
        }
        // A symbolic link to nothing: the file is created where it points.
        struct stat link = {};
        if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            file = openat(folder, name.c_str(), access | O_CREAT, 0666);
            if (file < 0) {
                const int error = errno;
                hr = ResultFromErrno(error);
                failure_words::Set(hr,
                                   "cannot create the file that the symbolic link %s points to: %s",
                                   utf8Path.c_str(), SystemReason(error).c_str());
                break;
            }
            created = true;
        }
    }
    if (SUCCEEDED(hr) && file < 0) hr = E_FAIL;

    struct stat opened = {};
    if (SUCCEEDED(hr)) {
        const int flags = fcntl(file, F_GETFL);
        if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
        if (fstat(file, &opened) != 0) {
            hr = ResultFromErrno(errno);
        } else if (!S_ISREG(opened.st_mode)) {
            hr = HRESULT_FROM_WIN32(kErrorBadFileType);
        }
    }
    // One recording of a file at a time. A file system without locks records unlocked.
    if (SUCCEEDED(hr) && flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            hr = HRESULT_FROM_WIN32(kErrorSharingViolation);
            failure_words::Set(
                hr,
                "cannot record to %s: another recording (of this process or another) has it open",
                utf8Path.c_str());
            created = false;  // whoever holds it has it now
        } else if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
            hr = ResultFromErrno(errno);
        }
    }

    // The name may be a symbolic link, or a chain of them: the file is replaced, and its entry
    // synced, in the folder that holds the file itself.
    for (int hop = 0; SUCCEEDED(hr); ++hop) {
        struct stat entry = {};
        if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            hr = ResultFromErrno(errno);
            break;
        }
        if (!S_ISLNK(entry.st_mode)) break;
        if (hop == kMaxSymbolicLinks) {
            hr = ResultFromErrno(ELOOP);
            break;
        }
        std::vector<char> target(
            static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : PATH_MAX) + 1);
        const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            hr = length < 0 ? ResultFromErrno(errno) : E_FAIL;
            break;
        }
        std::string targetFolder;
        SplitPath(std::string(target.data(), static_cast<std::size_t>(length)), &targetFolder,
                  &name);
        const int next = OpenFolder(folder, targetFolder);
        if (next < 0) {
            hr = ResultFromErrno(errno);
            break;
        }
        close(folder);
        folder = next;
    }
    if (SUCCEEDED(hr) && !NameRefersToFile()) hr = HRESULT_FROM_WIN32(kErrorFileInvalid);

    if (FAILED(hr)) {
        RemoveIfCreated();
        Close();
        created = false;
    }
    lastSync = std::chrono::steady_clock::now();
    return hr;
}

bool OutputFile::NameRefersToFile() const {
    // Until the new recording takes the name, the name leads to the file it replaces.
    return nameCheck.RefersTo(replaced >= 0 ? replaced : file, folder, name);
}

HRESULT OutputFile::Begin() {
    if (file < 0) return MF_E_INVALIDREQUEST;
    if (begun) return S_OK;
    // What is at the name keeps its bytes: the recording goes to a new file of its own, which
    // takes the name at Commit. So an existing file stays whole, and the empty file the open
    // created never holds a header without a frame, which no reader plays and no completion
    // mends. Where no such file can be made (a folder that may not be written, another user's
    // file) or would part a file of several names (hard links), the file itself is recorded, an
    // existing file's old bytes cut now.
    struct stat status = {};
    if (fstat(file, &status) == 0 && status.st_nlink == 1) {
        const int replacement = CreateReplacement(folder, name, file, accessMode, &temporaryName);
        if (replacement >= 0) {
            replaced = file;
            file = replacement;
        }
    }
    if (replaced < 0 && ftruncate(file, 0) != 0) return ResultFromErrno(errno);
    begun = true;
    // What the writer was given so far (the container's header) goes to the file now.
    int error = WriteAll(file, held.data(), held.size(), 0);
    if (error == 0 && lseek(file, static_cast<off_t>(heldPosition), SEEK_SET) < 0) error = errno;
    std::vector<std::uint8_t>().swap(held);
    return ResultFromErrno(error);
}

bool OutputFile::IsCreated() const { return created; }

HRESULT OutputFile::Commit() {
    if (file < 0) return MF_E_INVALIDREQUEST;
    if (replaced < 0) return S_OK;
    if (created) {
        // The empty file the open created is the recording's own, wherever its folder went
        // since: the recording takes its place there, and the close tells whether the name still
        // leads to it. If another program removed it, or put a file of its own at the name, the
        // recording goes on in a file of no name, which the close reports, as it reports the
        // created file lost; what is at the name is not the recording's to replace.
        if (!EntryIsFile(folder, name, replaced)) {
            CloseDescriptor(&replaced);
            return S_OK;
        }
    } else if (!NameRefersToFile()) {
        // Whatever another program put at the name meanwhile is not the recording's to replace.
        return HRESULT_FROM_WIN32(kErrorFileInvalid);
    }
    if (const int error = PutReplacementInPlace(folder, name, file, &temporaryName))
        return ResultFromErrno(error);
    CloseDescriptor(&replaced);  // the old file and its lock go; the new file holds its own
    lastSync = std::chrono::steady_clock::now();
    const int error = SyncFolder(folder);
    folderSynced = error == 0;  // a created file's entry is the new file's now
    return ResultFromErrno(error);
}

void OutputFile::DropTheReplacement() {
    if (replaced < 0) return;
    DropReplacement(folder, &temporaryName);
    CloseDescriptor(&file);
    file = replaced;
    replaced = -1;
    begun = false;  // the writer holds what it is given again; the old file is as it was
}

int OutputFile::SyncIfDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSync < std::chrono::seconds(kSyncIntervalSeconds)) return 0;
    lastSync = now;
    if (fdatasync(file) != 0) return errno;
    DropCachedPages();
    // A new file's entry must survive too, or a power cut leaves no file at all.
    if (created && !folderSynced) {
        if (const int error = SyncFolder(folder)) return error;
        folderSynced = true;
    }
    return 0;
}

HRESULT OutputFile::FlushAndSync() {
    if (file < 0) return MF_E_INVALIDREQUEST;
    if (writer != nullptr) {
        avio_flush(writer);
        if (writer->error < 0) return ResultFromAvError(writer->error);
    }
    if (fsync(file) != 0) return ResultFromErrno(errno);
    return S_OK;
}

void OutputFile::CutTo(std::int64_t bytes) {
    if (file >= 0 && ftruncate(file, static_cast<off_t>(bytes)) != 0) {
        // The file stays as it is; the recording's failure is reported already.
    }
}

HRESULT OutputFile::Complete() {
    HRESULT hr = FlushAndSync();
    if (SUCCEEDED(hr) && !NameRefersToFile()) hr = HRESULT_FROM_WIN32(kErrorFileInvalid);
    if (SUCCEEDED(hr)) hr = ResultFromErrno(SyncFolder(folder));
    return hr;
}

void OutputFile::DropCachedPages() {
    // Advice only: the synced pages are clean, and the kernel may drop them at once. Pages the
    // muxer writes again later (an index it completes in place) are simply read back then.
    if (file >= 0) posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
}

std::int64_t OutputFile::Size() const {
    struct stat status = {};
    if (file < 0 || fstat(file, &status) != 0) return -1;
    return status.st_size;
}

HRESULT OutputFile::ReadAt(std::int64_t offset, void* data, std::size_t size) const {
    if (file < 0) return MF_E_INVALIDREQUEST;
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = pread(file, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ResultFromErrno(errno);
        if (got == 0) return E_FAIL;  // the file ends before: not what its boxes say
        bytes += got;
        offset += got;
        size -= static_cast<std::size_t>(got);
    }
    return S_OK;
}

HRESULT OutputFile::WriteAt(std::int64_t offset, const void* data, std::size_t size) {
    if (file < 0) return MF_E_INVALIDREQUEST;
    return ResultFromErrno(
        WriteAll(file, static_cast<const std::uint8_t*>(data), size, static_cast<off_t>(offset)));
}

HRESULT OutputFile::Reserve(std::int64_t offset, std::int64_t bytes) {
    if (file < 0) return MF_E_INVALIDREQUEST;
    // Room past the file size limit would raise SIGXFSZ, as a write there would.
    if (RoomBeforeSizeLimit(static_cast<off_t>(offset), static_cast<std::size_t>(bytes)) <
        static_cast<std::size_t>(bytes)) {
        return ResultFromErrno(EFBIG);
    }
    const int error = posix_fallocate(file, static_cast<off_t>(offset), static_cast<off_t>(bytes));
    // A file system that cannot reserve room shows a full disk at the write instead.
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL) return S_OK;
    return ResultFromErrno(error);
}

HRESULT OutputFile::SyncData() {
    if (file < 0) return MF_E_INVALIDREQUEST;
    if (fdatasync(file) != 0) return ResultFromErrno(errno);
    return S_OK;
}

HRESULT OutputFile::Remove() {
    // A replacement that never took the name goes; so does the empty file the open created.
    if (replaced >= 0) {
        DropTheReplacement();
        if (!created) return S_OK;
    }
    if (!NameRefersToFile()) return HRESULT_FROM_WIN32(kErrorFileInvalid);
    if (unlinkat(folder, name.c_str(), 0) != 0) return ResultFromErrno(errno);
    created = false;
    return ResultFromErrno(SyncFolder(folder));
}

void OutputFile::RemoveIfCreated() {
    DropTheReplacement();
    if (created && NameRefersToFile()) unlinkat(folder, name.c_str(), 0);
    created = false;
}

HRESULT OutputFile::Close() {
    FreeContexts();
    // A replacement that never took the name leaves nothing; the old file stays as it was.
    if (folder >= 0) DropReplacement(folder, &temporaryName);
    CloseDescriptor(&replaced);
    const int error = CloseDescriptor(&file);  // releases the lock
    CloseDescriptor(&folder);
    nameCheck.Forget();
    return ResultFromErrno(error);
}

}  // namespace compat

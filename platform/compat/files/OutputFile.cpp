// The recording's file: opened once, locked, written and read back through its descriptors.
#include "platform/compat/files/OutputFile.h"

#include "common/FailureWords.h"
#include "platform/compat/media/ResultCodes.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <vector>

namespace compat {

namespace {

// Win32 error numbers of the file's own failures.
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorBadFileType = 222;
constexpr DWORD kErrorFileInvalid = 1006;

// Bytes the I/O contexts buffer before they write.
constexpr int kBufferBytes = 64 * 1024;
// Symbolic links followed from the name to the file, as the system's own limit.
constexpr int kMaxSymbolicLinks = 40;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "folder/name" split at its last slash: "." for a bare name, "/" for a name at the root.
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

int CloseDescriptor(int* descriptor) {
    int error = 0;
    if (*descriptor >= 0 && close(*descriptor) != 0 && errno != EINTR) error = errno;
    *descriptor = -1;
    return error;
}

// Bytes of `size` that a write at `position` may put in the file before the process's file size
// limit (RLIMIT_FSIZE): 0 when the position is at or past it.
std::size_t RoomBeforeSizeLimit(off_t position, std::size_t size) {
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return size;
    const rlim_t at = static_cast<rlim_t>(position);
    if (at >= limit.rlim_cur) return 0;
    return limit.rlim_cur - at < size ? static_cast<std::size_t>(limit.rlim_cur - at) : size;
}

// Writes all of `size` bytes, at `offset` or (for -1) at the descriptor's position; returns 0 or
// the errno of the failure. A write past the process's file size limit would make the system
// send SIGXFSZ, which ends the host unless it ignores the signal, on whichever thread writes: the
// write stops at the limit itself, as the system's would, and fails with EFBIG.
int WriteAll(int descriptor, const std::uint8_t* data, std::size_t size, off_t offset = -1) {
    while (size > 0) {
        const off_t position = offset >= 0 ? offset : lseek(descriptor, 0, SEEK_CUR);
        if (position < 0) return errno;
        const std::size_t room = RoomBeforeSizeLimit(position, size);
        if (room == 0) return EFBIG;
        const ssize_t written = offset >= 0 ? pwrite(descriptor, data, room, offset) : write(descriptor, data, room);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        if (offset >= 0) offset += written;
    }
    return 0;
}

// lseek for a write context, with libavformat's question for the size.
std::int64_t SeekDescriptor(int descriptor, std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) {
        struct stat status = {};
        if (fstat(descriptor, &status) != 0) return AVERROR(errno);
        return status.st_size;
    }
    const off_t position = lseek(descriptor, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

// The system's reason for an errno value, in words of a file's user.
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
    char buffer[128] = {};
    // GNU's strerror_r, which returns its text (in the buffer or a static string).
    return std::string("the system says: ") + strerror_r(error, buffer, sizeof buffer);
}

// The steps of opening the file, for the words of a failure.
enum class OpenStep { Folder, Existing, Create };

// The words of a failure to open or create the file at `path`, in the folder `folderPath`, with
// the errno value `error`.
void SayWhyOpenFailed(const std::string& path, const std::string& folderPath, OpenStep step, int error) {
    const HRESULT hr = ResultFromErrno(error);
    const char* file = path.c_str();
    const char* folder = folderPath.c_str();
    if (step == OpenStep::Folder) {
        switch (error) {
            case ENOENT:
                failure_words::Set(hr, "cannot create %s: the folder %s does not exist", file, folder);
                return;
            case EACCES:
            case EPERM:
                failure_words::Set(hr, "cannot create %s: permission to enter the folder %s is refused", file, folder);
                return;
            default:
                failure_words::Set(hr, "cannot create %s: the folder %s cannot be opened: %s", file, folder,
                                   SystemReason(error).c_str());
                return;
        }
    }
    if (step == OpenStep::Create) {
        switch (error) {
            case ENOENT:
                // The folder was opened: it is there, but its file system makes no files on request
                // (/proc, /sys and their like).
                failure_words::Set(hr, "cannot create %s: the folder %s exists but takes no new files", file, folder);
                return;
            case EACCES:
            case EPERM:
                failure_words::Set(hr, "cannot create %s: permission to create files in the folder %s is refused",
                                   file, folder);
                return;
            default:
                failure_words::Set(hr, "cannot create %s: %s", file, SystemReason(error).c_str());
                return;
        }
    }
    if (error == EACCES || error == EPERM) {
        failure_words::Set(hr, "cannot write %s: permission to write the file is refused", file);
    } else {
        failure_words::Set(hr, "cannot open %s: %s", file, SystemReason(error).c_str());
    }
}

AVIOContext* NewContext(int writable, void* opaque, int (*read)(void*, std::uint8_t*, int),
                        int (*write)(void*, std::uint8_t*, int),
                        std::int64_t (*seek)(void*, std::int64_t, int)) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) return nullptr;
    AVIOContext* context = avio_alloc_context(buffer, kBufferBytes, writable, opaque, read, write, seek);
    if (context == nullptr) av_free(buffer);
    return context;
}

void FreeContext(AVIOContext** context) {
    if (*context == nullptr) return;
    av_freep(&(*context)->buffer);
    avio_context_free(context);
}

}  // namespace

OutputFile::~OutputFile() { Close(); }

HRESULT OutputFile::Open(const std::string& utf8Path, Use use) {
    if (file >= 0) return MF_E_INVALIDREQUEST;
    std::string folderPath;
    SplitPath(utf8Path, &folderPath, &name);
    if (name.empty()) {  // "folder/": a folder, not a file
        failure_words::Set(E_ACCESSDENIED, "cannot record to %s: the name ends in /, which names a folder",
                           utf8Path.c_str());
        return E_ACCESSDENIED;
    }

    folder = OpenFolder(AT_FDCWD, folderPath);
    if (folder < 0) {
        const int error = errno;
        SayWhyOpenFailed(utf8Path, folderPath, OpenStep::Folder, error);
        return ResultFromErrno(error);
    }

    HRESULT hr = RememberGivenPath(utf8Path, folderPath);
    const int access = (use == Use::Record ? O_WRONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
    // What is at the name is looked at before it is opened: a device is never opened, and a
    // pipe without a reader would block the open.
    struct stat existing = {};
    if (fstatat(folder, name.c_str(), &existing, 0) == 0 && !S_ISREG(existing.st_mode)) {
        hr = S_ISDIR(existing.st_mode) ? E_ACCESSDENIED : HRESULT_FROM_WIN32(kErrorBadFileType);
        const char* kind = S_ISDIR(existing.st_mode)    ? "a folder"
                           : S_ISFIFO(existing.st_mode) ? "a pipe"
                           : S_ISSOCK(existing.st_mode) ? "a socket"
                                                        : "a device";
        failure_words::Set(hr, "cannot record to %s: it is %s, not a regular file", utf8Path.c_str(), kind);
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
                failure_words::Set(hr, "cannot record to %s: it is a device or socket, not a regular file",
                                   utf8Path.c_str());
            } else {
                hr = ResultFromErrno(error);
                SayWhyOpenFailed(utf8Path, folderPath, OpenStep::Existing, error);
            }
            break;
        }
        if (use == Use::Complete) {
            hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            failure_words::Set(hr, "cannot complete %s: there is no file at the name", utf8Path.c_str());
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
        if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
            file = openat(folder, name.c_str(), access | O_CREAT, 0666);
            if (file < 0) {
                const int error = errno;
                hr = ResultFromErrno(error);
                failure_words::Set(hr, "cannot create the file that the symbolic link %s points to: %s",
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
            failure_words::Set(hr, "cannot record to %s: another recording (of this process or another) has it open",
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
        std::vector<char> target(static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : PATH_MAX) + 1);
        const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            hr = length < 0 ? ResultFromErrno(errno) : E_FAIL;
            break;
        }
        std::string targetFolder;
        SplitPath(std::string(target.data(), static_cast<std::size_t>(length)), &targetFolder, &name);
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
    struct stat atName = {};
    struct stat opened = {};
    return file >= 0 && folder >= 0 && fstat(file, &opened) == 0 &&
           fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(atName, opened) &&
           GivenPathLeadsTo(opened);
}

HRESULT OutputFile::RememberGivenPath(const std::string& utf8Path, const std::string& folderPath) {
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

bool OutputFile::GivenPathLeadsTo(const struct stat& opened) const {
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
    const bool leads = fstatat(reachedFolder, leaf.c_str(), &reached, 0) == 0 && SameFile(reached, opened);
    close(reachedFolder);
    return leads;
}

HRESULT OutputFile::Begin() {
    if (file < 0) return MF_E_INVALIDREQUEST;
    if (begun) return S_OK;
    if (ftruncate(file, 0) != 0) return ResultFromErrno(errno);
    begun = true;
    // What the writer was given so far (the container's header) goes to the file now.
    int error = WriteAll(file, held.data(), held.size(), 0);
    if (error == 0 && lseek(file, static_cast<off_t>(heldPosition), SEEK_SET) < 0) error = errno;
    std::vector<std::uint8_t>().swap(held);
    return ResultFromErrno(error);
}

bool OutputFile::IsCreated() const { return created; }

AVIOContext* OutputFile::Writer() {
    if (writer == nullptr && file >= 0) writer = NewContext(1, this, nullptr, WritePacket, Seek);
    return writer;
}

AVIOContext* OutputFile::ReadBack() {
    if (reader == nullptr && file >= 0) {
        readPosition = 0;
        reader = NewContext(0, this, ReadPacket, nullptr, ReadSeek);
    }
    return reader;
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

int OutputFile::WritePacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    if (!self->begun) return self->Hold(buffer, size);
    int error = WriteAll(self->file, buffer, static_cast<std::size_t>(size));
    if (error == 0) error = self->SyncIfDue();
    return error == 0 ? size : AVERROR(error);
}

std::int64_t OutputFile::Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<OutputFile*>(opaque);
    if (self->begun) return SeekDescriptor(self->file, offset, whence);
    // Before Begin, in what is held.
    return SeekWithin(&self->heldPosition, static_cast<std::int64_t>(self->held.size()), offset, whence);
}

int OutputFile::Hold(const std::uint8_t* buffer, int size) {
    // The header of a container is a few kilobytes: more than this before the first frame is
    // not a header.
    constexpr std::int64_t kLargestHeld = 16 << 20;
    const std::int64_t end = heldPosition + size;
    if (end > kLargestHeld) return AVERROR(ENOMEM);
    try {
        if (held.size() < static_cast<std::size_t>(end)) held.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    std::memcpy(held.data() + heldPosition, buffer, static_cast<std::size_t>(size));
    heldPosition = end;
    return size;
}

int OutputFile::ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    for (;;) {
        const ssize_t got = pread(self->file, buffer, static_cast<std::size_t>(size), self->readPosition);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        self->readPosition += got;
        return static_cast<int>(got);
    }
}

std::int64_t OutputFile::ReadSeek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<OutputFile*>(opaque);
    // The file's size is looked up only for a seek that needs it.
    struct stat status = {};
    if ((whence & AVSEEK_SIZE) || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (fstat(self->file, &status) != 0) return AVERROR(errno);
    }
    return SeekWithin(&self->readPosition, status.st_size, offset, whence);
}

std::int64_t SeekWithin(std::int64_t* pPosition, std::int64_t end, std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return end;
    std::int64_t position = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: position = offset; break;
        case SEEK_CUR: position = *pPosition + offset; break;
        case SEEK_END: position = end + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (position < 0) return AVERROR(EINVAL);
    *pPosition = position;
    return position;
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
    return ResultFromErrno(WriteAll(file, static_cast<const std::uint8_t*>(data), size, static_cast<off_t>(offset)));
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
    if (!NameRefersToFile()) return HRESULT_FROM_WIN32(kErrorFileInvalid);
    if (unlinkat(folder, name.c_str(), 0) != 0) return ResultFromErrno(errno);
    created = false;
    return ResultFromErrno(SyncFolder(folder));
}

void OutputFile::RemoveIfCreated() {
    if (created && NameRefersToFile()) unlinkat(folder, name.c_str(), 0);
    created = false;
}

void OutputFile::FreeContexts() {
    FreeContext(&writer);
    FreeContext(&reader);
}

HRESULT OutputFile::Close() {
    FreeContexts();
    const int error = CloseDescriptor(&file);  // releases the lock
    CloseDescriptor(&folder);
    CloseDescriptor(&givenBase);
    givenPath.clear();
    return ResultFromErrno(error);
}

}  // namespace compat

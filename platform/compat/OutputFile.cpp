// The recording's file: opened once, locked, written and read back through its descriptors.
#include "platform/compat/OutputFile.h"

#include "platform/compat/ResultCodes.h"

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
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace compat {

namespace {

// Win32 error numbers of the file's own failures.
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorBadFileType = 222;
constexpr DWORD kErrorFileInvalid = 1006;

// Bytes the I/O contexts buffer before they write.
constexpr int kBufferBytes = 64 * 1024;
// Random letters in a temporary's name.
constexpr std::size_t kTemporaryRandomLetters = 8;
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

// A short random name for a temporary.
std::string TemporaryName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kTemporaryRandomLetters] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's randomness: a name that differs enough between calls.
        static unsigned counter = 0;
        unsigned long long mix = static_cast<unsigned long long>(getpid()) * 2654435761u ^
                                 static_cast<unsigned long long>(std::time(nullptr)) ^ (++counter * 40503u);
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    std::string name = kTemporaryPrefix;
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

bool IsTemporaryName(const char* name) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    return std::strncmp(name, kTemporaryPrefix, prefix) == 0 &&
           std::strlen(name) == prefix + kTemporaryRandomLetters;
}

// Bytes of `size` that a write at the descriptor's position may put in the file before the
// process's file size limit (RLIMIT_FSIZE) in `room`: 0 when the position is at or past it.
// Returns 0 or the errno of a failure to learn the position.
int RoomBeforeSizeLimit(int descriptor, std::size_t size, std::size_t* room) {
    *room = size;
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    if (position < 0) return errno;
    const rlim_t at = static_cast<rlim_t>(position);
    if (at >= limit.rlim_cur) {
        *room = 0;
    } else if (limit.rlim_cur - at < size) {
        *room = static_cast<std::size_t>(limit.rlim_cur - at);
    }
    return 0;
}

// Writes all of `size` bytes; returns 0 or the errno of the failure. A write past the process's
// file size limit would make the system send SIGXFSZ, which ends the host unless it ignores the
// signal, on whichever thread writes: the write stops at the limit itself, as the system's
// would, and fails with EFBIG.
int WriteAll(int descriptor, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        std::size_t room = 0;
        if (const int error = RoomBeforeSizeLimit(descriptor, size, &room)) return error;
        if (room == 0) return EFBIG;
        const ssize_t written = write(descriptor, data, room);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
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
    if (name.empty()) return E_ACCESSDENIED;  // "folder/": a folder, not a file

    folder = OpenFolder(AT_FDCWD, folderPath);
    if (folder < 0) return ResultFromErrno(errno);

    HRESULT hr = RememberGivenPath(utf8Path, folderPath);
    const int access = (use == Use::Record ? O_WRONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
    // What is at the name is looked at before it is opened: a device is never opened, and a
    // pipe without a reader would block the open.
    struct stat existing = {};
    if (fstatat(folder, name.c_str(), &existing, 0) == 0 && !S_ISREG(existing.st_mode)) {
        hr = S_ISDIR(existing.st_mode) ? E_ACCESSDENIED : HRESULT_FROM_WIN32(kErrorBadFileType);
    }
    // An existing file is opened as it is; a new one is created. Between the two another
    // process may create or remove the file: then the other way is tried again.
    for (int attempt = 0; SUCCEEDED(hr) && file < 0 && attempt < 4; ++attempt) {
        file = openat(folder, name.c_str(), access | O_NONBLOCK);
        if (file >= 0) break;
        if (errno != ENOENT) {
            hr = errno == ENXIO ? HRESULT_FROM_WIN32(kErrorBadFileType) : ResultFromErrno(errno);
            break;
        }
        if (use == Use::Rewrite) {
            hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            break;
        }
        file = openat(folder, name.c_str(), access | O_CREAT | O_EXCL, 0666);
        if (file >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) {
            hr = ResultFromErrno(errno);
            break;
        }
        // A symbolic link to nothing: the file is created where it points.
        struct stat link = {};
        if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
            file = openat(folder, name.c_str(), access | O_CREAT, 0666);
            if (file < 0) {
                hr = ResultFromErrno(errno);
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

    if (SUCCEEDED(hr)) RemoveAbandonedTemporaries();
    if (SUCCEEDED(hr) && use != Use::Record) {
        // In a folder with the sticky bit (as /tmp), only the owner of the file or of the folder
        // may replace the file.
        struct stat folderStatus = {};
        const uid_t user = geteuid();
        if (fstat(folder, &folderStatus) == 0 && (folderStatus.st_mode & S_ISVTX) && user != 0 &&
            folderStatus.st_uid != user && opened.st_uid != user) {
            hr = E_ACCESSDENIED;
        }
        if (SUCCEEDED(hr)) hr = OpenTemporary();
    }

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

HRESULT OutputFile::OpenTemporary() {
    // Unnamed until it is complete; it is named later through /proc, so that is needed too.
    if (access("/proc/self/fd", X_OK) == 0) {
        temporary = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (temporary >= 0) {
            flock(temporary, LOCK_EX | LOCK_NB);
            return S_OK;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            return ResultFromErrno(errno);
        }
    }
    // A file system without unnamed files: a named one, locked, so that no other recording
    // takes it for abandoned.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = TemporaryName();
        temporary = openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (temporary >= 0) {
            temporaryName = candidate;
            flock(temporary, LOCK_EX | LOCK_NB);
            return S_OK;
        }
        if (errno != EEXIST) return ResultFromErrno(errno);
    }
    return E_FAIL;
}

void OutputFile::RemoveAbandonedTemporaries() const {
    const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) return;
    DIR* entries = fdopendir(scan);
    if (entries == nullptr) {
        close(scan);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (!IsTemporaryName(entry->d_name)) continue;
        const int candidate = openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (candidate < 0) continue;
        // Its recording holds a lock on it while it lives: a temporary that can be locked was
        // left by a process that is gone.
        struct stat opened = {};
        struct stat atName = {};
        if (fstat(candidate, &opened) == 0 && S_ISREG(opened.st_mode) &&
            flock(candidate, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(folder, entry->d_name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, atName)) {
            unlinkat(folder, entry->d_name, 0);
        }
        close(candidate);
    }
    closedir(entries);
}

HRESULT OutputFile::Begin() {
    if (file < 0) return MF_E_INVALIDREQUEST;
    if (ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0) return ResultFromErrno(errno);
    return S_OK;
}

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

AVIOContext* OutputFile::TemporaryWriter() {
    if (temporaryWriter == nullptr && temporary >= 0) {
        temporaryWriter = NewContext(1, this, nullptr, TemporaryWritePacket, TemporarySeek);
    }
    return temporaryWriter;
}

int OutputFile::SyncIfDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSync < std::chrono::seconds(kSyncIntervalSeconds)) return 0;
    lastSync = now;
    if (fdatasync(file) != 0) return errno;
    // A new file's entry must survive too, or a power cut leaves no file at all.
    if (created && !folderSynced) {
        if (const int error = SyncFolder(folder)) return error;
        folderSynced = true;
    }
    return 0;
}

int OutputFile::WritePacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    int error = WriteAll(self->file, buffer, static_cast<std::size_t>(size));
    if (error == 0) error = self->SyncIfDue();
    return error == 0 ? size : AVERROR(error);
}

std::int64_t OutputFile::Seek(void* opaque, std::int64_t offset, int whence) {
    return SeekDescriptor(static_cast<OutputFile*>(opaque)->file, offset, whence);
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
    struct stat status = {};
    if ((whence & AVSEEK_SIZE) || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (fstat(self->file, &status) != 0) return AVERROR(errno);
        if (whence & AVSEEK_SIZE) return status.st_size;
    }
    std::int64_t position = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: position = offset; break;
        case SEEK_CUR: position = self->readPosition + offset; break;
        case SEEK_END: position = status.st_size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (position < 0) return AVERROR(EINVAL);
    self->readPosition = position;
    return position;
}

int OutputFile::TemporaryWritePacket(void* opaque, std::uint8_t* buffer, int size) {
    const int error = WriteAll(static_cast<OutputFile*>(opaque)->temporary, buffer, static_cast<std::size_t>(size));
    return error == 0 ? size : AVERROR(error);
}

std::int64_t OutputFile::TemporarySeek(void* opaque, std::int64_t offset, int whence) {
    return SeekDescriptor(static_cast<OutputFile*>(opaque)->temporary, offset, whence);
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

HRESULT OutputFile::ReplaceWithTemporary() {
    if (file < 0 || temporary < 0) return MF_E_INVALIDREQUEST;
    HRESULT hr = S_OK;
    if (temporaryWriter != nullptr) {
        avio_flush(temporaryWriter);
        if (temporaryWriter->error < 0) hr = ResultFromAvError(temporaryWriter->error);
    }
    // The copy takes the recorded file's owner where the system allows it (only a privileged
    // process may give a file away), and its permissions.
    struct stat original = {};
    if (SUCCEEDED(hr) && fstat(file, &original) != 0) hr = ResultFromErrno(errno);
    if (SUCCEEDED(hr)) {
        if (fchown(temporary, original.st_uid, original.st_gid) != 0) {
            // Owned by this process's user, as any file it creates.
        }
        if (fchmod(temporary, original.st_mode & 07777) != 0) hr = ResultFromErrno(errno);
    }
    // The copy must be on the disk before it replaces the only complete recording.
    if (SUCCEEDED(hr) && fsync(temporary) != 0) hr = ResultFromErrno(errno);
    if (SUCCEEDED(hr) && !NameRefersToFile()) hr = HRESULT_FROM_WIN32(kErrorFileInvalid);

    // An unnamed copy is given a short name beside the file, then renamed over it.
    if (SUCCEEDED(hr) && temporaryName.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(temporary);
        hr = E_FAIL;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string candidate = TemporaryName();
            if (linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporaryName = candidate;
                hr = S_OK;
                break;
            }
            if (errno != EEXIST) {
                hr = ResultFromErrno(errno);
                break;
            }
        }
    }
    if (SUCCEEDED(hr) && renameat(folder, temporaryName.c_str(), folder, name.c_str()) != 0) {
        hr = ResultFromErrno(errno);
    }
    if (SUCCEEDED(hr)) {
        temporaryName.clear();  // it is the file now
        hr = ResultFromErrno(SyncFolder(folder));
    }
    DiscardTemporary();
    return hr;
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

void OutputFile::DiscardTemporary() {
    FreeContext(&temporaryWriter);
    if (!temporaryName.empty()) {
        unlinkat(folder, temporaryName.c_str(), 0);
        temporaryName.clear();
    }
    CloseDescriptor(&temporary);
}

void OutputFile::FreeContexts() {
    FreeContext(&writer);
    FreeContext(&reader);
    FreeContext(&temporaryWriter);
}

HRESULT OutputFile::Close() {
    FreeContexts();
    DiscardTemporary();
    const int error = CloseDescriptor(&file);  // releases the lock
    CloseDescriptor(&folder);
    CloseDescriptor(&givenBase);
    givenPath.clear();
    return ResultFromErrno(error);
}

}  // namespace compat

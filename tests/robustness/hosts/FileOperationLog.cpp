// A library preloaded into a host (LD_PRELOAD) that logs every operation that changes a file in
// one folder, or makes it durable: writes with their bytes, truncations, reserved room, syncs of
// a file and of the folder, creations (of named and of unnamed files), links, renames and
// removals. Changes of owner or permissions (fchown, fchmod) and locks change no byte and are not
// logged. The power-cut test rebuilds from
// the log the states a kill or a power cut can leave. The library under test is not changed: its
// calls of the C library reach these functions first, which call the C library's own and log
// what succeeded, in the order it happened.
//   FRAMEWRITER_TEST_OPERATION_LOG   the log file (the records of OperationLogFormat.h)
//   FRAMEWRITER_TEST_LOGGED_FOLDER   the folder whose files are logged (an absolute path without
//                                    links); nothing is logged without both
// The C library's own declarations are needed, not its checked inline wrappers of open.
#undef _FORTIFY_SOURCE
#include "tests/robustness/hosts/OperationLogFormat.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using powercut::OperationKind;
using powercut::OperationRecord;

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);
using TruncateFunction = int (*)(int, off_t);
using SyncFunction = int (*)(int);
using AllocateFunction = int (*)(int, off_t, off_t);
using OpenatFunction = int (*)(int, const char*, int, ...);
using RenameatFunction = int (*)(int, const char*, int, const char*);
using Renameat2Function = int (*)(int, const char*, int, const char*, unsigned);
using UnlinkatFunction = int (*)(int, const char*, int);
using LinkatFunction = int (*)(int, const char*, int, const char*, int);

std::mutex logLock;

// The folder logged, "" when nothing is; and the log's descriptor.
struct LogTarget {
    std::string folder;
    int descriptor = -1;
};

const LogTarget& Target() {
    static const LogTarget target = [] {
        LogTarget made;
        const char* logPath = std::getenv("FRAMEWRITER_TEST_OPERATION_LOG");
        const char* folder = std::getenv("FRAMEWRITER_TEST_LOGGED_FOLDER");
        if (logPath == nullptr || folder == nullptr) return made;
        static const OpenatFunction realOpenat = Next<OpenatFunction>("openat");
        made.descriptor =
            realOpenat(AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (made.descriptor >= 0) made.folder = folder;
        return made;
    }();
    return target;
}

// The path a descriptor was opened at, or linked to then ("" for none): only to tell whether the
// file is in the logged folder. A file removed since, or an unnamed one ("folder/#inode"),
// keeps its folder; a file linked in later keeps the path it was made with.
std::string PathOf(int descriptor) {
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return "";
    std::string text(path, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (text.size() > deleted.size() &&
        text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
        text.resize(text.size() - deleted.size());
    }
    return text;
}

// The inode number of the file open at `descriptor`; 0 when it cannot be known.
std::uint64_t FileOf(int descriptor) {
    struct stat status = {};
    return fstat(descriptor, &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
}

// `name` relative to the folder descriptor `folder` (AT_FDCWD: the working folder), as a path.
std::string PathAt(int folder, const char* name) {
    if (name == nullptr) return "";
    if (name[0] == '/') return name;
    std::string base;
    if (folder == AT_FDCWD) {
        char working[PATH_MAX];
        if (getcwd(working, sizeof working) == nullptr) return "";
        base = working;
    } else {
        base = PathOf(folder);
    }
    return base.empty() ? "" : base + "/" + name;
}

// Whether `path` is the logged folder or a file in it.
bool Logged(const std::string& path) {
    const std::string& folder = Target().folder;
    if (folder.empty() || path.empty()) return false;
    return path == folder ||
           (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

void WriteRaw(int descriptor, const void* data, std::size_t size) {
    static const WriteFunction realWrite = Next<WriteFunction>("write");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = realWrite(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// One record: the file's inode number (0 for an operation on a name), its path, then `data` (a
// write's bytes, a rename's new path).
void Log(OperationKind kind, const std::string& path, std::uint64_t file, std::int64_t offset,
         std::int64_t length, const void* data = nullptr, std::size_t dataBytes = 0) {
    if (!Logged(path)) return;
    OperationRecord record = {};
    record.kind = static_cast<std::uint32_t>(kind);
    record.pathBytes = static_cast<std::uint32_t>(path.size());
    record.file = file;
    record.offset = offset;
    record.length = length;
    record.dataBytes = dataBytes;
    const int saved = errno;
    WriteRaw(Target().descriptor, &record, sizeof record);
    WriteRaw(Target().descriptor, path.data(), path.size());
    if (dataBytes > 0) WriteRaw(Target().descriptor, data, dataBytes);
    errno = saved;
}

void LogWrite(int descriptor, const void* data, ssize_t written, off_t offset) {
    if (written <= 0) return;
    Log(OperationKind::Write, PathOf(descriptor), FileOf(descriptor), offset, written, data,
        static_cast<std::size_t>(written));
}

void LogSync(int descriptor) {
    struct stat status = {};
    if (fstat(descriptor, &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        Log(OperationKind::SyncFolder, PathOf(descriptor), 0, 0, 0);
    } else {
        Log(OperationKind::SyncFile, PathOf(descriptor), static_cast<std::uint64_t>(status.st_ino),
            0, 0);
    }
}

int OpenAndLog(int folder, const char* name, int flags, mode_t mode) {
    static const OpenatFunction realOpenat = Next<OpenatFunction>("openat");
    const std::lock_guard<std::mutex> hold(logLock);
    const int descriptor = realOpenat(folder, name, flags, mode);
    if (descriptor < 0) return descriptor;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        Log(OperationKind::CreateUnnamed, PathOf(descriptor), FileOf(descriptor), 0, 0);
    } else if ((flags & (O_CREAT | O_TRUNC)) != 0) {
        const std::string path = PathOf(descriptor);
        const std::uint64_t file = FileOf(descriptor);
        if (flags & O_CREAT) Log(OperationKind::Create, path, file, 0, 0);
        if (flags & O_TRUNC) Log(OperationKind::Truncate, path, file, 0, 0);
    }
    return descriptor;
}

mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(arguments, int))
               : 0;
}

int RenameAndLog(int oldFolder, const char* oldName, int newFolder, const char* newName,
                 unsigned flags) {
    static const Renameat2Function realRenameat2 = Next<Renameat2Function>("renameat2");
    const std::lock_guard<std::mutex> hold(logLock);
    const std::string from = PathAt(oldFolder, oldName);
    const std::string to = PathAt(newFolder, newName);
    const int result = realRenameat2(oldFolder, oldName, newFolder, newName, flags);
    if (result == 0) Log(OperationKind::Rename, from, 0, 0, flags, to.data(), to.size());
    return result;
}

int LinkAndLog(int oldFolder, const char* oldName, int newFolder, const char* newName, int flags) {
    static const LinkatFunction realLinkat = Next<LinkatFunction>("linkat");
    const std::lock_guard<std::mutex> hold(logLock);
    const int result = realLinkat(oldFolder, oldName, newFolder, newName, flags);
    struct stat linked = {};
    if (result == 0 && fstatat(newFolder, newName, &linked, AT_SYMLINK_NOFOLLOW) == 0) {
        Log(OperationKind::Link, PathAt(newFolder, newName),
            static_cast<std::uint64_t>(linked.st_ino), 0, 0);
    }
    return result;
}

int UnlinkAndLog(int folder, const char* name, int flags) {
    static const UnlinkatFunction realUnlinkat = Next<UnlinkatFunction>("unlinkat");
    const std::lock_guard<std::mutex> hold(logLock);
    const std::string path = PathAt(folder, name);
    const int result = realUnlinkat(folder, name, flags);
    if (result == 0 && (flags & AT_REMOVEDIR) == 0) Log(OperationKind::Remove, path, 0, 0, 0);
    return result;
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* data, size_t size) {
    static const WriteFunction realWrite = Next<WriteFunction>("write");
    if (Target().folder.empty()) return realWrite(descriptor, data, size);
    const std::lock_guard<std::mutex> hold(logLock);
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    const ssize_t written = realWrite(descriptor, data, size);
    if (position >= 0) LogWrite(descriptor, data, written, position);
    return written;
}

ssize_t pwrite(int descriptor, const void* data, size_t size, off_t offset) {
    static const PwriteFunction realPwrite = Next<PwriteFunction>("pwrite");
    const std::lock_guard<std::mutex> hold(logLock);
    const ssize_t written = realPwrite(descriptor, data, size, offset);
    LogWrite(descriptor, data, written, offset);
    return written;
}

ssize_t pwrite64(int descriptor, const void* data, size_t size, off_t offset) {
    return pwrite(descriptor, data, size, offset);
}

int ftruncate(int descriptor, off_t length) {
    static const TruncateFunction realFtruncate = Next<TruncateFunction>("ftruncate");
    const std::lock_guard<std::mutex> hold(logLock);
    const int result = realFtruncate(descriptor, length);
    if (result == 0)
        Log(OperationKind::Truncate, PathOf(descriptor), FileOf(descriptor), 0, length);
    return result;
}

int ftruncate64(int descriptor, off_t length) { return ftruncate(descriptor, length); }

int fsync(int descriptor) {
    static const SyncFunction realFsync = Next<SyncFunction>("fsync");
    const std::lock_guard<std::mutex> hold(logLock);
    const int result = realFsync(descriptor);
    if (result == 0) LogSync(descriptor);
    return result;
}

int fdatasync(int descriptor) {
    static const SyncFunction realFdatasync = Next<SyncFunction>("fdatasync");
    const std::lock_guard<std::mutex> hold(logLock);
    const int result = realFdatasync(descriptor);
    if (result == 0) LogSync(descriptor);
    return result;
}

int posix_fallocate(int descriptor, off_t offset, off_t length) {
    static const AllocateFunction realAllocate = Next<AllocateFunction>("posix_fallocate");
    const std::lock_guard<std::mutex> hold(logLock);
    const int result = realAllocate(descriptor, offset, length);
    if (result == 0)
        Log(OperationKind::Reserve, PathOf(descriptor), FileOf(descriptor), offset, length);
    return result;
}

int posix_fallocate64(int descriptor, off_t offset, off_t length) {
    return posix_fallocate(descriptor, offset, length);
}

int openat(int folder, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAndLog(folder, name, flags, mode);
}

int openat64(int folder, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAndLog(folder, name, flags, mode);
}

int open(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAndLog(AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAndLog(AT_FDCWD, name, flags, mode);
}

int renameat2(int oldFolder, const char* oldName, int newFolder, const char* newName,
              unsigned flags) {
    return RenameAndLog(oldFolder, oldName, newFolder, newName, flags);
}

int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName) {
    return RenameAndLog(oldFolder, oldName, newFolder, newName, 0);
}

int rename(const char* oldName, const char* newName) {
    return RenameAndLog(AT_FDCWD, oldName, AT_FDCWD, newName, 0);
}

int unlinkat(int folder, const char* name, int flags) { return UnlinkAndLog(folder, name, flags); }

int unlink(const char* name) { return UnlinkAndLog(AT_FDCWD, name, 0); }

int linkat(int oldFolder, const char* oldName, int newFolder, const char* newName, int flags) {
    return LinkAndLog(oldFolder, oldName, newFolder, newName, flags);
}

int link(const char* oldName, const char* newName) {
    return LinkAndLog(AT_FDCWD, oldName, AT_FDCWD, newName, 0);
}

}  // extern "C"

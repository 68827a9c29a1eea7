// The records of the log of file operations that hosts/FileOperationLog.cpp writes and the
// power-cut test reads: each record is this header, then the path (pathBytes of it, no NUL),
// then dataBytes of data (a write's bytes, a rename's new path).
#ifndef FRAMEWRITER_TESTS_ROBUSTNESS_HOSTS_OPERATIONLOGFORMAT_H
#define FRAMEWRITER_TESTS_ROBUSTNESS_HOSTS_OPERATIONLOGFORMAT_H

#include <cstdint>

namespace powercut {

enum class OperationKind : std::uint32_t {
    Create = 1,  // a file made at the path (open with O_CREAT); nothing when it was there
    Write,       // dataBytes bytes at offset
    Truncate,    // the file's size set to length
    Reserve,     // room reserved from offset for length bytes: the size grows to their end
    SyncFile,    // fsync or fdatasync of the file: its data and size on stable storage
    SyncFolder,  // fsync of the folder: its names on stable storage
    Rename,      // the file at the path moved to the data's path, replacing what was there
    Remove,      // the name removed
};

struct OperationRecord {
    std::uint32_t kind;
    std::uint32_t pathBytes;
    std::int64_t offset;  // bytes
    std::int64_t length;  // bytes
    std::uint64_t dataBytes;
};

}  // namespace powercut

#endif  // FRAMEWRITER_TESTS_ROBUSTNESS_HOSTS_OPERATIONLOGFORMAT_H

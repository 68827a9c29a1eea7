// The records of the log of file operations that hosts/FileOperationLog.cpp writes and the
// power-cut test reads: each record is this header, then the path (pathBytes of it, no NUL),
// then dataBytes of data (a write's bytes, a rename's new path).
//
// A file is known by its inode number, never by a path: an unnamed file has none, and the
// descriptor of a file linked in later keeps the path it was made with.
#ifndef FRAMEWRITER_TESTS_ROBUSTNESS_HOSTS_OPERATIONLOGFORMAT_H
#define FRAMEWRITER_TESTS_ROBUSTNESS_HOSTS_OPERATIONLOGFORMAT_H

#include <cstdint>

namespace powercut {

enum class OperationKind : std::uint32_t {
    Create = 1,     // the file made at the path (open with O_CREAT); nothing when it was there
    Write,          // dataBytes bytes of the file at offset
    Truncate,       // the file's size set to length
    Reserve,        // room reserved from offset for length bytes: the size grows to their end
    SyncFile,       // fsync or fdatasync of the file: its data and size on stable storage
    SyncFolder,     // fsync of the folder at the path: its names on stable storage
    Rename,         // what is at the path moved to the data's path (length: renameat2's flags)
    Remove,         // the name at the path removed
    CreateUnnamed,  // an unnamed file made in the folder at the path (open with O_TMPFILE)
    Link,           // the path made a name of the file (linkat, link)
};

// renameat2's flag that swaps the two names (RENAME_EXCHANGE).
constexpr std::int64_t kRenameExchange = 2;

struct OperationRecord {
    std::uint32_t kind;
    std::uint32_t pathBytes;
    std::uint64_t file;   // the inode number of the file the operation is on; 0 for a name's
    std::int64_t offset;  // bytes
    std::int64_t length;  // bytes
    std::uint64_t dataBytes;
};

}  // namespace powercut

#endif  // FRAMEWRITER_TESTS_ROBUSTNESS_HOSTS_OPERATIONLOGFORMAT_H

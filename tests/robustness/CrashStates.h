// The states a crash can leave at one name, rebuilt from the log of a host's file operations
// (hosts/FileOperationLog.cpp): the states a kill leaves (every operation up to the kill done,
// as the page cache holds them), and the states a power cut leaves (what was synced, and the
// pages written since: each one lost, or all of them lost with the size kept; and the names as
// the operations left them with the files' synced data, as when the file system commits its
// names of its own accord).
//
// Only syncs make anything sure to be durable here: a file's data and size at its fsync or
// fdatasync, the folder's names (created, linked, renamed, removed) at the folder's fsync. A
// page is the file system's unit of 4096 bytes.
#ifndef FRAMEWRITER_TESTS_ROBUSTNESS_CRASHSTATES_H
#define FRAMEWRITER_TESTS_ROBUSTNESS_CRASHSTATES_H

#include "tests/robustness/hosts/OperationLogFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace powercut {

constexpr std::int64_t kPageBytes = 4096;

struct Operation {
    OperationKind kind = OperationKind::Write;
    std::string path;
    std::uint64_t file = 0;   // the inode number of the file it is on; 0 for a name's
    std::int64_t offset = 0;  // bytes
    std::int64_t length = 0;  // bytes
    std::vector<std::uint8_t> data;
};

// The operations of the log at `path`, in their order; false when it cannot be read whole.
bool ReadOperationLog(const std::string& path, std::vector<Operation>* operations);

// What is at a name: nothing, or a file's bytes.
struct NameContent {
    bool present = false;
    std::vector<std::uint8_t> bytes;
};

struct CrashState {
    std::string kind;                // "kill", "synced", "a page lost", ...
    std::string what;                // the kind, the moment and the page
    std::size_t operationsDone = 0;  // the operations of the log done before the crash
    NameContent content;             // what is at the name after the crash
    NameContent synced;              // what was at the name on stable storage at that moment
};

// Which moments of the log crash: after every operation, or after a sample of them (fixed by
// `seed`) beside the moments that matter most: the start, the end, just before and just after
// every sync. And which pages are lost one by one: every page, or a sample of about
// `sampledPages` of those written since the sync, the first and the last among them.
struct CrashMoments {
    bool everyOperation = false;
    std::size_t sampled = 24;
    std::size_t sampledPages = 4;
    unsigned seed = 28;
};

// Calls `visit` with each crash state at the name `name`, which held `before` (the file of inode
// number `beforeFile`) when the log began, with nothing else in its folder that the log
// touches. The states of one moment come together, the synced one first.
void ForEachCrashState(const std::vector<Operation>& log, const std::string& name,
                       const NameContent& before, std::uint64_t beforeFile,
                       const CrashMoments& moments,
                       const std::function<void(const CrashState&)>& visit);

}  // namespace powercut

#endif  // FRAMEWRITER_TESTS_ROBUSTNESS_CRASHSTATES_H

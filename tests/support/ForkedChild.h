// Test bodies run in a child process made by fork(): to see what a forked copy of a recording
// process gets, or to run under limits that would harm the test process itself (no thread may
// be created). The child reports through a pipe, line by line, so that the parent learns how far
// it got even when it hangs; an alarm ends a child that does.
#ifndef FRAMEWRITER_TESTS_SUPPORT_FORKEDCHILD_H
#define FRAMEWRITER_TESTS_SUPPORT_FORKEDCHILD_H

#include <functional>
#include <map>
#include <string>

namespace testsupport {

// What the child tells the parent: "key=value" lines, written at once.
class ChildReport {
public:
    explicit ChildReport(int fd) : fd(fd) {}
    void Add(const std::string& key, const std::string& value) const;
    void Add(const std::string& key, long long value) const { Add(key, std::to_string(value)); }

private:
    int fd;
};

struct ChildOutcome {
    std::map<std::string, std::string> report;  // the child's lines; a later key replaces one
    bool exited = false;                        // the child exited (else a signal ended it)
    int exitStatus = -1;                        // when it exited
    int signal = 0;                             // the signal that ended it; SIGALRM when it hung
    bool Has(const std::string& key) const { return report.count(key) != 0; }
    std::string Get(const std::string& key) const;  // "" when missing
    // "exited with 0", "ended by signal 14 (Alarm clock)", with the report's lines.
    std::string Describe() const;
};

// Forks; the child runs `body` with an alarm of `timeoutSeconds` and ends with _exit(its
// result) (70 when it throws), skipping every exit handler and destructor of the copy. The
// parent reads the report and waits for the child. A failed fork gives exitStatus -1, with a
// report line "fork".
ChildOutcome RunInChild(const std::function<int(const ChildReport&)>& body,
                        unsigned timeoutSeconds);

// In a child: makes the system refuse every new thread and process of this one, as a user's or
// a container's limit does (RLIMIT_NPROC of 0). The limit does not bind root, so a child
// running as root first becomes the unprivileged user nobody (65534), after handing it
// `writableFolder` (if not ""). Returns "" when new threads are refused, else why not (then
// skip).
std::string RefuseNewThreads(const std::string& writableFolder);

// In a child run by root: holds this process to `threads` threads in all (RLIMIT_NPROC), as a
// user's or a container's limit does, as an unprivileged user of its own that runs nothing else,
// after handing it `writableFolder` (if not ""). Returns "" when the limit is set, else why not
// (then skip).
std::string HoldToThreads(const std::string& writableFolder, int threads);

// Descriptors open in this process, and its threads.
int OpenDescriptorCount();
int ThreadCount();
// The address space this process has mapped, in bytes (VmSize).
unsigned long long AddressSpaceBytes();

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_FORKEDCHILD_H

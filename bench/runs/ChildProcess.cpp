// Work in a child process of its own, its result handed back through a pipe.
#include "bench/runs/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// Runs work in a forked child and passes its bytes back through a pipe, or uses a child merely to
// touch memory and give it back. WriteAll serves the child's end: it repeats interrupted and
// partial writes until all is sent. RunInChildProcess reads to the end of the pipe first and then
// collects the child's status and memory peak.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

}  // namespace

ChildOutcome RunInChildProcess(const std::function<std::string()>& work) {
    ChildOutcome outcome;
    int resultPipe[2];
    if (pipe2(resultPipe, O_CLOEXEC) != 0) {
        outcome.failure = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        outcome.failure = std::string("fork: ") + std::strerror(errno);
        close(resultPipe[0]);
        close(resultPipe[1]);
        return outcome;
    }
    if (child == 0) {
        close(resultPipe[0]);
        std::string result = work();
        bool sent = WriteAll(resultPipe[1], result.data(), result.size());
        close(resultPipe[1]);
        std::fflush(nullptr);
        _exit(sent ? 0 : 3);
    }

    // The parent's copy of the write end must be closed, or the read below would never see the end
    // of the data.
    close(resultPipe[1]);
    char chunk[4096];
    // Reading comes before waiting: a child with more to send than the pipe holds blocks until it
    // is read, and waiting first would hang both.
    for (;;) {
        ssize_t got = read(resultPipe[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        outcome.result.append(chunk, std::size_t(got));
    }
    close(resultPipe[0]);

    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            outcome.failure = std::string("wait4: ") + std::strerror(errno);
            return outcome;
        }
    }
    outcome.peakResidentKb = usage.ru_maxrss;  // kilobytes on Linux
    // An outcome counts as completed just for exit status 0, so bytes sent before a crash may be
    // in `result` while `completed` stays false.
    if (WIFSIGNALED(status)) {
        outcome.failure = "killed by signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        outcome.failure = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        outcome.completed = true;
    }
    return outcome;
}

void WarmFreeMemory(std::size_t bytes) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return;  // no warming: the run is measured all the same
    if (child == 0) {
        void* memory =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            // Huge pages where the kernel has them: the encoder asks for them too, and a huge
            // page freed serves small allocations as well.
            madvise(memory, bytes, MADV_HUGEPAGE);
            // Volatile keeps the compiler from dropping stores that nothing reads. One byte in
            // each 4096 is enough to make the kernel supply the page.
            volatile char* page = static_cast<char*>(memory);
            for (std::size_t offset = 0; offset < bytes; offset += 4096) page[offset] = 1;
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

long CurrentResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol skips the blanks after the label and stops before the unit.
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace bench

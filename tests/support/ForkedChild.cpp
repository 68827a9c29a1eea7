// Test bodies in forked child processes, and what they report.
#include "tests/support/ForkedChild.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr uid_t kNobody = 65534;

void WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void* DoNothing(void*) { return nullptr; }

}  // namespace

void ChildReport::Add(const std::string& key, const std::string& value) const {
    WriteAll(fd, key + "=" + value + "\n");
}

std::string ChildOutcome::Get(const std::string& key) const {
    const auto found = report.find(key);
    return found != report.end() ? found->second : std::string();
}

std::string ChildOutcome::Describe() const {
    std::ostringstream text;
    if (exited) {
        text << "exited with " << exitStatus;
    } else {
        text << "ended by signal " << signal << " (" << strsignal(signal) << ")";
    }
    for (const auto& [key, value] : report) text << "\n  " << key << "=" << value;
    return text.str();
}

ChildOutcome RunInChild(const std::function<int(const ChildReport&)>& body,
                        unsigned timeoutSeconds) {
    ChildOutcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        outcome.report["fork"] = ErrorText("pipe");
        return outcome;
    }
    const pid_t child = fork();
    if (child < 0) {
        outcome.report["fork"] = ErrorText("fork");
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    if (child == 0) {
        close(fds[0]);
        // The alarm's default action ends the child: a call that hangs cannot hang the test.
        std::signal(SIGALRM, SIG_DFL);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        alarm(timeoutSeconds);
        const ChildReport report(fds[1]);
        int status = 70;
        try {
            status = body(report);
        } catch (const std::exception& e) {
            report.Add("exception", e.what());
        } catch (...) {
            report.Add("exception", "(not a std::exception)");
        }
        _exit(status);
    }
    close(fds[1]);
    std::istringstream lines(ReadAll(fds[0]));
    close(fds[0]);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            outcome.report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(status);
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

std::string RefuseNewThreads(const std::string& writableFolder) {
    if (geteuid() == 0) {
        // Root (and any holder of CAP_SYS_RESOURCE or CAP_SYS_ADMIN) is not held to the limit.
        if (!writableFolder.empty() && chown(writableFolder.c_str(), kNobody, kNobody) != 0) {
            return ErrorText("chown to nobody");
        }
        if (setgroups(0, nullptr) != 0) return ErrorText("setgroups");
        if (setresgid(kNobody, kNobody, kNobody) != 0) return ErrorText("setresgid nobody");
        if (setresuid(kNobody, kNobody, kNobody) != 0) return ErrorText("setresuid nobody");
    }
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return ErrorText("setrlimit RLIMIT_NPROC");
    pthread_t probe;
    if (pthread_create(&probe, nullptr, &DoNothing, nullptr) == 0) {
        pthread_join(probe, nullptr);
        return "the system still grants threads beyond RLIMIT_NPROC here";
    }
    return "";
}

std::string HoldToThreads(const std::string& writableFolder, int threads) {
    if (geteuid() != 0)
        return "a limit of threads of its own needs root (the user's other processes count)";
    // A user that nothing else runs as: its count is this process's threads alone, also while
    // other tests run their children as nobody.
    const uid_t user = 0x7FFF0000u + (static_cast<uid_t>(getpid()) & 0xFFFFu);
    if (!writableFolder.empty() && chown(writableFolder.c_str(), user, user) != 0)
        return ErrorText("chown");
    if (setgroups(0, nullptr) != 0) return ErrorText("setgroups");
    if (setresgid(user, user, user) != 0) return ErrorText("setresgid");
    if (setresuid(user, user, user) != 0) return ErrorText("setresuid");
    const rlimit limit{static_cast<rlim_t>(threads), static_cast<rlim_t>(threads)};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return ErrorText("setrlimit RLIMIT_NPROC");
    return "";
}

int OpenDescriptorCount() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
    return count - 1;  // not the one that reads the folder
}

int ThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

unsigned long long AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;  // kB
    }
    return 0;
}

}  // namespace testsupport

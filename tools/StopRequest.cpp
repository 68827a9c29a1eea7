// The stop request: the first stop signal's number and a self-pipe written from the handler.
#include "tools/StopRequest.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What each stop signal does besides asking to stop. A second Ctrl-C is a person who means it;
// a closed terminal sends SIGHUP twice (the shell passes its own on, and the system sends
// another as the shell exits), and a timer may send SIGALRM again.
struct StopSignalKind {
    int number;
    bool repeatEndsAtOnce;      // a second one ends the program without completing the file
    bool keptIgnoredFromStart;  // ignored by whoever started the program (nohup): left ignored
};

constexpr StopSignalKind kStopSignals[] = {
    {SIGINT, true, false},  {SIGTERM, true, false}, {SIGHUP, false, true},
    {SIGUSR1, false, true}, {SIGALRM, false, true},
};

volatile std::sig_atomic_t stopSignal = 0;
int stopPipe[2] = {-1, -1};  // [0] is polled, [1] written by the handler

extern "C" void OnStopSignal(int signalNumber) {
    // Every stop signal is blocked while this runs, so the first one's number is kept.
    if (stopSignal == 0) stopSignal = signalNumber;
    const char wake = 1;
    // Only async-signal-safe calls here. A full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &wake, 1);
    for (const StopSignalKind& kind : kStopSignals) {
        if (kind.number == signalNumber && kind.repeatEndsAtOnce)
            std::signal(signalNumber, SIG_DFL);
    }
}

bool IgnoredFromStart(int signalNumber) {
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void InstallStopRequestHandlers() {
    if (stopPipe[0] >= 0) return;
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stopPipe[0] = stopPipe[1] = -1;
        return;  // then the signals keep their default action
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const StopSignalKind& kind : kStopSignals) sigaddset(&action.sa_mask, kind.number);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns, and the request is seen
    for (const StopSignalKind& kind : kStopSignals) {
        if (kind.keptIgnoredFromStart && IgnoredFromStart(kind.number)) continue;
        ::sigaction(kind.number, &action, nullptr);
    }
}

void IgnoreStopRequests() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (const StopSignalKind& kind : kStopSignals) ::sigaction(kind.number, &action, nullptr);
}

int StopSignal() { return stopSignal; }

bool StopRequested() { return stopSignal != 0; }

int StopRequestDescriptor() { return stopPipe[0]; }

// framewriter-record: records a video through the framewriter library from raw frames or a
// test pattern. `framewriter-record --help` describes it.
#include "tools/CommandLine.h"
#include "tools/ExitStatus.h"
#include "tools/FinishCommand.h"
#include "tools/RecordSession.h"
#include "tools/ResultDescription.h"

#include "include/framewriter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives /dev/null to each of the descriptors 0, 1 and 2 that is closed, before the program
// opens anything: a pipe or file opened later takes the lowest free descriptor and would be
// taken for standard input or output (the stop pipe read as input frames). Returns whether
// standard input was closed.
bool OccupyClosedStandardDescriptors() {
    bool inputWasClosed = false;
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        if (descriptor == STDIN_FILENO) inputWasClosed = true;
        const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {  // only when a lower one could not be given
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
    return inputWasClosed;
}

// The library's table, in its order: code, name, advice.
void PrintResultCodes() {
    std::int32_t code = 0;
    for (std::int32_t index = 0; framewriter_result_code_at(index, &code) == 0; ++index) {
        const char* name = nullptr;
        const char* advice = nullptr;
        framewriter_result_name(code, &name, &advice);
        std::printf("%s  %-42s %s\n", ResultHex(code).c_str(), name, advice);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool standardInputClosed = OccupyClosedStandardDescriptors();
    // A reader of the progress (or of --result-codes) that goes away must not end the program,
    // least of all before the file is completed: such writes fail with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (IsFinishCommand(arguments)) return RunFinishCommand(arguments);
        const CommandLine commandLine = ParseCommandLine(arguments);
        if (!commandLine.error.empty()) {
            std::fprintf(stderr, "error: %s\n", commandLine.error.c_str());
            return kExitUsage;
        }
        if (commandLine.options.showHelp) {
            std::fputs(UsageText().c_str(), stdout);
            return kExitSuccess;
        }
        if (commandLine.options.showResultCodes) {
            PrintResultCodes();
            return kExitSuccess;
        }
        return RunRecordSession(commandLine.options, standardInputClosed);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "error: %s\n", failure.what());
        return kExitLibraryFailure;
    }
}

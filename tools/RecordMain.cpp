// framewriter-record: records a video through the framewriter library from raw frames or a
// test pattern. `framewriter-record --help` describes it.
#include "tools/CommandLine.h"
#include "tools/ExitStatus.h"
#include "tools/RecordSession.h"
#include "tools/ResultNames.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

void PrintResultCodes() {
    for (std::size_t index = 0; index < ResultNameCount(); ++index) {
        const ResultName& entry = ResultNameTable()[index];
        std::printf("%s  %-42s %s\n", ResultHex(static_cast<std::int32_t>(entry.code)).c_str(), entry.name,
                    entry.advice);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const CommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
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
        return RunRecordSession(commandLine.options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "error: %s\n", failure.what());
        return kExitLibraryFailure;
    }
}

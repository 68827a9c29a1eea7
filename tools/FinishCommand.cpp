// framewriter-record --finish: completes recordings that were cut short.
#include "tools/FinishCommand.h"

#include "include/framewriter.h"
#include "tools/ExitStatus.h"
#include "tools/ResultDescription.h"

#include <cstdio>

bool IsFinishCommand(const std::vector<std::string>& arguments) {
    return !arguments.empty() && arguments[0] == "--finish";
}

int RunFinishCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    bool namesOnly = false;  // after "--", every argument is a file, even one that starts with "-"
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!namesOnly && arguments[i] == "--") {
            namesOnly = true;
        } else if (!namesOnly && arguments[i].size() > 1 && arguments[i][0] == '-') {
            std::fprintf(stderr, "error: --finish takes file names only, not %s\n",
                         arguments[i].c_str());
            return kExitUsage;
        } else {
            files.push_back(arguments[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(
            stderr,
            "error: --finish needs the recording to complete: framewriter-record --finish FILE\n");
        return kExitUsage;
    }
    int status = kExitSuccess;
    for (const std::string& file : files) {
        std::int32_t completed = 0;
        const std::int32_t result = framewriter_finish(file.c_str(), &completed);
        if (result == 0) {
            std::printf("%s: %s\n", file.c_str(), completed ? "completed" : "complete already");
            continue;
        }
        ReportLibraryFailure("framewriter_finish", result, " for " + file);
        status = kExitLibraryFailure;
    }
    std::fflush(stdout);
    return status;
}

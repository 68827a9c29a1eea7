// The checks of OUTPUT before recording: by the name's lstat and stat, never opening it.
#include "tools/OutputChecks.h"

#include <sys/stat.h>

// Two independent checks on the output name, each returning a message for the user, or an empty
// string for no objection. They see the file system only as it is at the call, so RunRecordSession
// repeats this one after opening the input.
std::string ExistingOutputError(const RecorderOptions& options) {
    const std::string& path = options.outputPath;
    struct stat existing {};
    // Nothing at the name (or a name the system cannot look at, which the library then reports).
    if (::lstat(path.c_str(), &existing) != 0) return {};
    struct stat target = existing;
    // lstat reports a link as a link, so a second, following stat finds one that leads to a
    // folder. A dangling link fails that stat and reaches the switch as an existing entry.
    const bool folder = S_ISDIR(existing.st_mode) ||
                        (S_ISLNK(existing.st_mode) && ::stat(path.c_str(), &target) == 0 &&
                         S_ISDIR(target.st_mode));
    if (folder)
        return "the output " + path + " is a folder: name a video file (in it, for example)";
    switch (options.existingOutput) {
    case ExistingOutput::kReplace: return {};
    case ExistingOutput::kKeep:
        return "the output " + path + " exists, and -n keeps it: nothing was recorded";
    case ExistingOutput::kRefuse: break;
    }
    return "the output " + path +
           " exists: add -y to replace it (frames may come on standard input, so " +
           "the recorder does not ask)";
}

std::string InputIsOutputError(const RecorderOptions& options, int standardInput) {
    if (options.source != FrameSourceKind::kRawInput) return {};
    struct stat output {};
    if (::stat(options.outputPath.c_str(), &output) != 0 || !S_ISREG(output.st_mode)) return {};
    struct stat input {};
    const bool fromStandardInput = options.inputPath == "-";
    const int found = fromStandardInput ? ::fstat(standardInput, &input)
                                        : ::stat(options.inputPath.c_str(), &input);
    // An inode number is unique only within its device, so both must match. An input that cannot
    // be looked at passes here; OpenInput reports it if opening fails.
    if (found != 0 || input.st_dev != output.st_dev || input.st_ino != output.st_ino) return {};
    return "the output " + options.outputPath + " is the input " +
           (fromStandardInput ? std::string("(standard input)") : options.inputPath) +
           " itself: recording would empty it before reading a frame; record to another file";
}

// The words of a failure to open the recording's file: which step failed (its folder, the file
// at the name, a new file) and what the system said, in the words of a file's user rather than
// the system's error names.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_FILES_OPENFAILUREWORDS_H
#define FRAMEWRITER_PLATFORM_COMPAT_FILES_OPENFAILUREWORDS_H

#include <string>

namespace compat {

// The system's reason for an errno value, in words of a file's user: "the disk is full", or
// "the system says: ..." with the system's own text for a value without words of its own.
std::string SystemReason(int error);

// The steps of opening the file, for the words of a failure.
enum class OpenStep { Folder, Existing, Create };

// Sets the failure words (common/FailureWords.h), for the result ResultFromErrno(error), of a
// failure to open or create the file at `path`, in the folder `folderPath`, at `step`, with the
// errno value `error`. `existingOnly`: the file is only opened, never created (a completion), so
// a failure at its folder is one to open it.
void SayWhyOpenFailed(const std::string& path, const std::string& folderPath, OpenStep step,
                      int error, bool existingOnly = false);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_FILES_OPENFAILUREWORDS_H

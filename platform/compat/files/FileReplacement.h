// The new file that replaces an existing one at the recording's name, in one step.
//
// A recording over an existing file must leave, after a power cut at any moment, either the old
// file or the new recording at the name, never a file with neither in it. So the old file's
// bytes are never touched: the new recording is written to a file of its own in the same
// folder (unnamed where the file system allows, so that a killed process leaves nothing behind;
// else under a hidden name beside it), and once its first whole frames are on stable storage it
// is renamed over the name, which the file system does in one step, and the folder is synced.
// The new file carries the old one's owner, group and permissions; where it cannot (another
// user's file), the caller records into the old file itself instead. A recording on a new name
// replaces the empty file its open created there the same way, so that no moment leaves a
// header without a frame at the name.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_FILES_FILEREPLACEMENT_H
#define FRAMEWRITER_PLATFORM_COMPAT_FILES_FILEREPLACEMENT_H

#include <string>

namespace compat {

// The hidden name a replacement of `name` has while it is not at the name yet: a dot, the
// name's stem, "unfinished" and six random letters, and the name's own extension (so that the
// container is known from it, and a file a power cut leaves under it can be completed):
// "holiday.mp4" -> ".holiday.unfinished-Xy3kQp.mp4". Never longer than a name may be.
std::string HiddenReplacementName(const std::string& name);

// How the replacement is made.
enum class ReplacementKind {
    UnnamedFirst,  // unnamed (O_TMPFILE) where the file system allows, else under a hidden name
    Named,         // under a hidden name from the start
};

// Creates the file that will replace `existing`, the open file at `name` in `folder`, with the
// access mode `accessMode` (O_WRONLY or O_RDWR) and `existing`'s owner, group and permissions, and
// locks it. Returns its descriptor, with its hidden name in `temporaryName` (empty for an
// unnamed file); -1 when no such file can be made (a folder that may not be written, a file
// system without either way, an owner that cannot be carried): nothing is left then.
int CreateReplacement(int folder, const std::string& name, int existing, int accessMode,
                      std::string* temporaryName,
                      ReplacementKind kind = ReplacementKind::UnnamedFirst);

// Puts the replacement `file` at `name` in `folder`, in place of the file there, in one step: the
// file is synced (data, size and permissions), given a hidden name if it has none, and renamed
// over `name`. The caller syncs the folder then. Returns 0 or the errno of the first failure;
// after a failure the old file is still at the name, and a hidden name the replacement was
// given stays in `temporaryName` (for DropReplacement).
int PutReplacementInPlace(int folder, const std::string& name, int file,
                          std::string* temporaryName);

// Removes the hidden name of a replacement that never reached its name, if it has one.
void DropReplacement(int folder, std::string* temporaryName);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_FILES_FILEREPLACEMENT_H

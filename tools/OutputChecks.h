// The checks of OUTPUT made before anything is recorded: whether something is at the name that -y
// and -n do not let the recorder replace, and whether the output is the raw input itself.
#ifndef FRAMEWRITER_TOOLS_OUTPUTCHECKS_H
#define FRAMEWRITER_TOOLS_OUTPUTCHECKS_H

#include "tools/RecorderOptions.h"

#include <string>

// Whether the command line names one file as both the raw input and the output, by device and
// inode (so also through another spelling, a hard link or a symbolic link; for "-", standard
// input's descriptor `standardInput`): recording would empty the input before a frame is read.
// Returns what to say, or "" when they differ, the output is not an existing regular file or
// the frames are a test pattern. Looks at both names without opening either.
std::string InputIsOutputError(const RecorderOptions& options, int standardInput);

// Whether OUTPUT may be recorded to as -y / -n allow: "" when there is nothing at the name, or
// when -y is given and what is there is a file (or a link) the library can replace; otherwise
// what to say. Anything at the name counts, a symbolic link that points nowhere too (lstat);
// a folder is refused with -y as well. Looks at the name without opening it.
std::string ExistingOutputError(const RecorderOptions& options);

#endif  // FRAMEWRITER_TOOLS_OUTPUTCHECKS_H

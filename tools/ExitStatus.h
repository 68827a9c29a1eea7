// The recorder's exit statuses; `framewriter-record --help` lists them.
#ifndef FRAMEWRITER_TOOLS_EXITSTATUS_H
#define FRAMEWRITER_TOOLS_EXITSTATUS_H

enum ExitStatus : int {
    kExitSuccess = 0,         // the video was recorded and completed
    kExitLibraryFailure = 1,  // a library call failed (CloseStream: the file is not completed)
    kExitUsage = 2,           // the command line was wrong; nothing was recorded
    kExitInputFailure = 3,  // the input could not be read (or was closed), or ended inside a frame
    // Stopped by a signal (tools/StopRequest.h), the frames so far completed: the program exits
    // with 128 + the signal's number (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP), as a
    // shell shows a program that signal ended.
    kExitStoppedBySignal = 128,
};

#endif  // FRAMEWRITER_TOOLS_EXITSTATUS_H

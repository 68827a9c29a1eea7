// One run of the recorder: frames in, video out, messages on standard error.
#ifndef FRAMEWRITER_TOOLS_RECORDSESSION_H
#define FRAMEWRITER_TOOLS_RECORDSESSION_H

#include "tools/CommandLine.h"
#include "tools/ExitStatus.h"

// Records the video that `options` describe through the library's three functions and returns
// the exit status (an ExitStatus, or kExitStoppedBySignal + the signal's number).
// `standardInputClosed` says that the program found descriptor 0 closed (it has been given
// /dev/null since): raw frames from "-" are then unreadable. Failures are reported on standard
// error as "error: ..." lines, a library failure with its call, result code and name. Whatever
// fails after InitMFSink, CloseStream is still called, so the frames added so far are kept in a
// completed file; from the close to the return, the stop signals are ignored.
int RunRecordSession(const RecorderOptions& options, bool standardInputClosed);

#endif  // FRAMEWRITER_TOOLS_RECORDSESSION_H

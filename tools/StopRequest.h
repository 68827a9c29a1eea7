// The signals that ask the recorder to stop recording and complete the file: Ctrl-C (SIGINT),
// SIGTERM, SIGHUP (its terminal or SSH session closed), SIGUSR1 and SIGALRM.
#ifndef FRAMEWRITER_TOOLS_STOPREQUEST_H
#define FRAMEWRITER_TOOLS_STOPREQUEST_H

// Installs the handlers. The first signal asks to stop: StopSignal() turns to its number and
// the descriptor returned by StopRequestDescriptor() becomes readable, so a wait for input can
// wait for it as well. A second SIGINT or SIGTERM ends the program at once (the handler restores
// their default action); a second SIGHUP, SIGUSR1 or SIGALRM changes nothing (a closed terminal
// sends SIGHUP twice). A SIGHUP, SIGUSR1 or SIGALRM ignored when the program started (nohup
// ignores SIGHUP) stays ignored. Call once, before recording.
void InstallStopRequestHandlers();

// From now on every stop signal is ignored: call it before the file is completed, which a
// signal must not cut short. StopSignal() keeps its value.
void IgnoreStopRequests();

// The number of the signal that first asked to stop; 0 while none has.
int StopSignal();

// True once a stop was asked for.
bool StopRequested();

// A descriptor that becomes readable when a stop is asked for; -1 before the handlers are
// installed. It belongs to this module; do not read or close it.
int StopRequestDescriptor();

#endif  // FRAMEWRITER_TOOLS_STOPREQUEST_H

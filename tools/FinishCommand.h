// framewriter-record --finish FILE...: completes recordings that were cut short
// (framewriter_finish).
#ifndef FRAMEWRITER_TOOLS_FINISHCOMMAND_H
#define FRAMEWRITER_TOOLS_FINISHCOMMAND_H

#include <string>
#include <vector>

// Whether the command line (without the program's name) asks for --finish: its first argument.
bool IsFinishCommand(const std::vector<std::string>& arguments);

// Completes each FILE after --finish in turn and says of each "FILE: completed" or "FILE: complete
// already" on standard output, or the library's failure with its advice on standard error.
// Returns the exit status: 0 when every file is complete now, 1 when the library refused or
// failed one (the others are still done), 2 without a FILE or with an option among them.
int RunFinishCommand(const std::vector<std::string>& arguments);

#endif  // FRAMEWRITER_TOOLS_FINISHCOMMAND_H

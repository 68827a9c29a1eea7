// The recorder's command line: `framewriter-record [options] OUTPUT`.
#ifndef FRAMEWRITER_TOOLS_COMMANDLINE_H
#define FRAMEWRITER_TOOLS_COMMANDLINE_H

#include "tools/RecorderOptions.h"

// What a caller of the parser also uses: the values' rules, the media's names, the checks of
// OUTPUT made before recording and the --help text.
#include "tools/HelpText.h"
#include "tools/MediaNames.h"
#include "tools/OptionValues.h"
#include "tools/OutputChecks.h"

#include <string>
#include <vector>

struct CommandLine {
    RecorderOptions options;
    std::string error;  // empty when the command line is valid; otherwise says what is wrong
};

// Parses the arguments that follow the program name. Never throws for bad input: a wrong
// command line comes back with `error` set. With --help or --result-codes nothing else is
// required.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

#endif  // FRAMEWRITER_TOOLS_COMMANDLINE_H

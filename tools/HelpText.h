// The recorder's --help text.
#ifndef FRAMEWRITER_TOOLS_HELPTEXT_H
#define FRAMEWRITER_TOOLS_HELPTEXT_H

#include <string>

// The full --help text: usage, every option, the raw input, the row order, the exit statuses
// and examples.
std::string UsageText();

#endif  // FRAMEWRITER_TOOLS_HELPTEXT_H

// Scratch folders and small file checks for the platform's tests.
#ifndef FRAMEWRITER_TESTS_COMPAT_SUPPORT_SCRATCHFOLDER_H
#define FRAMEWRITER_TESTS_COMPAT_SUPPORT_SCRATCHFOLDER_H

#include "tests/support/ScratchFolder.h"

#include <string>
#include <vector>

namespace compattest {

using testsupport::ScratchFolder;

// A UTF-8 string as UTF-16 (the tests' names are ASCII or spelled out as code units).
std::u16string Utf16(const std::string& ascii);

bool FileExists(const std::string& path);
long long FileSize(const std::string& path);  // -1 when there is no file
// Open file descriptors of this process.
int OpenFileCount();

}  // namespace compattest

#endif  // FRAMEWRITER_TESTS_COMPAT_SUPPORT_SCRATCHFOLDER_H

// A fixture for the readers of a recording's container: the test's bytes written as a file and
// opened as framewriter_finish opens a recording to complete it.
#ifndef FRAMEWRITER_TESTS_SUPPORT_FILETOCOMPLETE_H
#define FRAMEWRITER_TESTS_SUPPORT_FILETOCOMPLETE_H

#include "platform/compat/files/OutputFile.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

class FileToComplete : public ::testing::Test {
protected:
    // Writes `bytes` as the file `name` and opens it; fails the test when either fails.
    void Open(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        const std::string path = scratch.File(name);
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_EQ(Hex(file.Open(path, compat::OutputFile::Use::Complete)), Hex(S_OK));
        fileSize = static_cast<std::int64_t>(bytes.size());
    }

    ScratchFolder scratch;
    compat::OutputFile file;
    std::int64_t fileSize = 0;
};

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_FILETOCOMPLETE_H

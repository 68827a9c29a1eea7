// A small host for memory checkers: records a few small frames into an .mp4 and an .mkv in a
// temporary folder, closes both, removes them. Exits 0 when every call succeeded.
#include "include/framewriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool Record(const std::string& path, int frames) {
    constexpr int kWidth = 64;  // pixels
    constexpr int kHeight = 48;
    const std::u16string name(path.begin(), path.end());  // ASCII paths only
    std::int32_t result = InitMFSink(kWidth, kHeight, 30, name.c_str());
    std::vector<std::uint32_t> frame(kWidth * kHeight);
    for (int n = 0; result == 0 && n < frames; ++n) {
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint32_t>(i * 7919u + n * 104729u);
        result = AddFrame(frame.data());
    }
    const std::int32_t closed = CloseStream();
    if (result == 0) result = closed;
    if (result != 0)
        std::fprintf(stderr, "%s: 0x%08X\n", path.c_str(), static_cast<unsigned>(result));
    unlink(path.c_str());
    return result == 0;
}

}  // namespace

int main() {
    char folder[] = "/tmp/framewriter-memcheck-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 2;
    bool ok = Record(std::string(folder) + "/short.mp4", 12);
    ok = Record(std::string(folder) + "/short.mkv", 12) && ok;
    // Calls out of order must not leak either.
    ok = AddFrame(nullptr) != 0 && ok;
    ok = CloseStream() == 0 && ok;
    rmdir(folder);
    return ok ? 0 : 1;
}

// libFuzzer target: random call sequences through the three exported functions.
//
// Each input is a little program: a list of calls (InitMFSink with sizes, frame rates and names
// from tables of ordinary and hostile values, AddFrame with frames of fuzzed pixels or a null
// pointer, CloseStream), run in order, then a CloseStream to end whatever is still open.
// Byte by byte: a call byte (% 4: 0 InitMFSink, 1 and 3 AddFrame, 2 CloseStream), then
//   InitMFSink: width, height and frame-rate table indexes, a name kind (% 8: 0 null, 1 empty,
//               2 missing folder, 3 the scratch folder itself, else a made-up name: its length,
//               that many name-unit indexes, an extension index);
//   AddFrame:   null when % 8 is 0, a frame count (1 + % 6), four bytes per frame (FillFrame).
//   Files
// go into one scratch folder (FRAMEWRITER_FUZZ_SCRATCH, else a fresh folder under /tmp), which
// is emptied after every input. Besides crashes, leaks and hangs, the harness stops on any
// result that breaks the library's contract (see CheckContract).
#include "include/framewriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Frames stay small, so that an input runs in milliseconds: at most 48 x 32 pixels (6 KB).
constexpr std::int32_t kMaxFedWidth = 48;
constexpr std::int32_t kMaxFedHeight = 32;
constexpr int kMaxCalls = 48;
constexpr int kMaxFramesPerInput = 40;

constexpr std::int32_t E_POINTER_CODE = static_cast<std::int32_t>(0x80004003u);
constexpr std::int32_t NOT_INITIALIZED_CODE = static_cast<std::int32_t>(0xC00D36B6u);

std::string scratchFolder;

// Reads the input front to back; past its end every read gives 0.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool Done() const { return position >= size; }
    std::uint8_t Byte() { return position < size ? data[position++] : 0; }
    std::uint16_t Uint16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    template <typename T, std::size_t N>
    const T& Pick(const T (&table)[N]) {
        return table[Byte() % N];
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// Sizes in pixels: small ones that frames are fed to, and hostile ones that must be refused or
// survived without a frame (a frame of those sizes would not be small).
const std::int32_t kSizes[] = {0,      1,         2,         3,          15,  16,    17,
                               32,     48,        -1,        -2,         -16, 65536, 46341,
                               100000, INT32_MAX, INT32_MIN, 0x40000000, 8192};
const std::int32_t kFrameRates[] = {30, 25, 24,  60,        1,         2,   1000,
                                    0,  -1, -30, INT32_MAX, INT32_MIN, 240, 7};
const char* const kExtensions[] = {".mp4", ".mkv", ".mov", ".m4v", ".avi",  ".ts", ".3gp", ".MP4",
                                   ".Mkv", ".txt", "",     ".",    ".mp4.", ".mp", ".h264"};
// UTF-16 code units for names: ASCII, Latin, Cyrillic, CJK, one half of a surrogate pair alone
// (invalid), a whole pair, and characters that mean something to shells or URLs.
const char16_t kNameUnits[] = {u'a', u'Z', u'0',  u'-',   u'_',   u' ',   u'.',   u':',   u'%',
                               u'?', u'#', u'\\', 0x00E9, 0x0416, 0x5B57, 0xD800, 0xDC00, 0xFFFF};

std::u16string Utf16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A file name inside the scratch folder, or one of the names that must be refused.
struct FileName {
    std::u16string text;
    bool isNull = false;
};

FileName PickName(InputReader& input) {
    FileName name;
    switch (input.Byte() % 8) {
    case 0: name.isNull = true; return name;
    case 1: return name;  // empty
    case 2: name.text = Utf16(scratchFolder + "/missing-folder/clip.mp4"); return name;
    case 3:
        name.text = Utf16(scratchFolder);  // a folder, not a file
        return name;
    default: break;
    }
    name.text = Utf16(scratchFolder + "/");
    const int length = 1 + input.Byte() % 12;
    for (int i = 0; i < length; ++i) name.text += input.Pick(kNameUnits);
    name.text += Utf16(input.Pick(kExtensions));
    return name;
}

// Four bytes make a frame: a colour, and whether it is flat or noise grown from that colour.
void FillFrame(std::vector<std::uint32_t>& frame, InputReader& input) {
    const std::uint32_t colour = input.Byte() | (input.Byte() << 8) | (input.Byte() << 16);
    const bool noise = (input.Byte() & 1) != 0;
    std::uint32_t value = colour;
    for (std::uint32_t& pixel : frame) {
        value = value * 1664525u + 1013904223u;
        pixel = noise ? value : colour;
    }
}

[[noreturn]] void ContractBroken(const char* what, std::int32_t result) {
    std::fprintf(stderr, "framewriter contract broken: %s (result 0x%08X)\n", what,
                 static_cast<unsigned>(result));
    std::abort();
}

// The contract of the exported functions, as the public header states it.
void CheckContract(bool condition, const char* what, std::int32_t result) {
    if (!condition) ContractBroken(what, result);
}

void EmptyScratchFolder() {
    DIR* folder = opendir(scratchFolder.c_str());
    if (folder == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : names) {
        // A temporary file of a finished MP4 left behind is a fault of the library.
        if (name.find(".finishing-") != std::string::npos) ContractBroken("temporary file left", 0);
        const std::string path = scratchFolder + "/" + name;
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
}

void RemoveScratchFolder() {
    EmptyScratchFolder();
    rmdir(scratchFolder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* given = std::getenv("FRAMEWRITER_FUZZ_SCRATCH");
    if (given != nullptr && *given != '\0') {
        scratchFolder = given;
        mkdir(scratchFolder.c_str(), 0700);
    } else {
        char pattern[] = "/tmp/framewriter-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        scratchFolder = pattern;
        std::atexit(RemoveScratchFolder);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(data, size);
    bool open = false;  // the last InitMFSink succeeded and no CloseStream came since
    std::int32_t width = 0;
    std::int32_t height = 0;
    int framesFed = 0;
    std::vector<std::uint32_t> frame;

    for (int call = 0; call < kMaxCalls && !input.Done(); ++call) {
        switch (input.Byte() % 4) {
        case 0: {
            const std::int32_t newWidth = input.Pick(kSizes);
            const std::int32_t newHeight = input.Pick(kSizes);
            const std::int32_t fps = input.Pick(kFrameRates);
            const FileName name = PickName(input);
            const std::int32_t result =
                InitMFSink(newWidth, newHeight, fps, name.isNull ? nullptr : name.text.c_str());
            CheckContract(result <= 0, "InitMFSink returned a positive value", result);
            if (name.isNull || name.text.empty()) {
                CheckContract(result < 0, "InitMFSink accepted a null or empty name", result);
            }
            if (newWidth <= 0 || newHeight <= 0 || fps <= 0) {
                CheckContract(result < 0, "InitMFSink accepted a size or rate below 1", result);
            }
            open = result == 0;
            width = newWidth;
            height = newHeight;
            break;
        }
        case 1:
        case 3: {
            const bool nullFrame = (input.Byte() % 8) == 0;
            const int count = 1 + input.Byte() % 6;
            const bool small =
                width > 0 && height > 0 && width <= kMaxFedWidth && height <= kMaxFedHeight;
            for (int i = 0; i < count && framesFed < kMaxFramesPerInput; ++i) {
                if (nullFrame) {
                    const std::int32_t result = AddFrame(nullptr);
                    CheckContract(result == E_POINTER_CODE, "AddFrame(null) is not E_POINTER",
                                  result);
                    continue;
                }
                // An open recording of a big size gets no frames: they would not be small.
                if (open && !small) break;
                frame.assign(
                    small ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 16,
                    0);
                FillFrame(frame, input);
                const std::int32_t result = AddFrame(frame.data());
                ++framesFed;
                CheckContract(result <= 0, "AddFrame returned a positive value", result);
                if (!open) {
                    CheckContract(result == NOT_INITIALIZED_CODE,
                                  "AddFrame without an open recording is not MF_E_NOT_INITIALIZED",
                                  result);
                }
            }
            break;
        }
        case 2: {
            const std::int32_t result = CloseStream();
            CheckContract(result <= 0, "CloseStream returned a positive value", result);
            if (!open) CheckContract(result == 0, "CloseStream with nothing open failed", result);
            open = false;
            break;
        }
        }
    }

    const std::int32_t result = CloseStream();
    CheckContract(result <= 0, "CloseStream returned a positive value", result);
    if (!open) CheckContract(result == 0, "CloseStream with nothing open failed", result);
    const std::int32_t again = CloseStream();
    CheckContract(again == 0, "a second CloseStream failed", again);
    EmptyScratchFolder();
    return 0;
}

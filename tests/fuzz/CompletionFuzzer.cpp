// libFuzzer target: the completion of recordings cut short (what framewriter_finish does), fed
// whole files.
//
// Each input is the bytes of a file. It is written into the scratch folder under a name whose
// extension the bytes themselves choose (ChooseExtension: an EBML header makes a .mkv or a
// .webm, an ftyp an .mp4, .mov, .m4v or .3gp by its brand), completed, and the result is checked
// against the completion's contract (CheckCompletion): what a completed file keeps of the input
// reads if it read before (libavformat opens it and reads a packet), and it is complete (a second
// completion finds it so and leaves it as it is); a file that is not completed is left byte for
// byte, and only the answers a file can earn come back. The script (scripts/fuzz.sh) runs it
// with a bound on every allocation: a count that a file claims must be refused at once, never
// allocated for. Files go into a scratch folder of the process's own (in
// FRAMEWRITER_FUZZ_SCRATCH, else under /tmp), emptied after every input and removed at the end.
#include "platform/CutShortRecording.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string scratchFolder;

using Bytes = std::vector<std::uint8_t>;

bool StartsWith(const std::uint8_t* data, std::size_t size, std::size_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    return size >= at + length && std::memcmp(data + at, text, length) == 0;
}

// The extension of the name the input is completed under. A Matroska file is a .webm when its
// header names that document type; an MP4 family file by the major brand of its ftyp. A file
// that is neither goes to one completion or the other by its first byte.
const char* ChooseExtension(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kEbmlMagic[] = {0x1A, 0x45, 0xDF, 0xA3};
    if (size >= 4 && std::memcmp(data, kEbmlMagic, 4) == 0) {
        const std::size_t headerEnd = size < 64 ? size : 64;
        for (std::size_t at = 4; at + 4 <= headerEnd; ++at) {
            if (StartsWith(data, headerEnd, at, "webm")) return ".webm";
        }
        return ".mkv";
    }
    if (StartsWith(data, size, 4, "ftyp")) {
        if (StartsWith(data, size, 8, "qt  ")) return ".mov";
        if (StartsWith(data, size, 8, "M4V")) return ".m4v";
        if (StartsWith(data, size, 8, "3gp")) return ".3gp";
        return ".mp4";
    }
    return size > 0 && (data[0] & 1) != 0 ? ".mkv" : ".mp4";
}

[[noreturn]] void ContractBroken(const char* what, HRESULT result) {
    std::fprintf(stderr, "completion contract broken: %s (result 0x%08X)\n", what,
                 static_cast<unsigned>(result));
    std::abort();
}

void CheckContract(bool condition, const char* what, HRESULT result) {
    if (!condition) ContractBroken(what, result);
}

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t step = write(descriptor, data + written, size - written);
        if (step <= 0) break;
        written += static_cast<std::size_t>(step);
    }
    return close(descriptor) == 0 && written == size;
}

bool ReadWholeFile(const std::string& path, Bytes* bytes) {
    bytes->clear();
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t step = read(descriptor, buffer, sizeof buffer);
        if (step < 0) {
            close(descriptor);
            return false;
        }
        if (step == 0) break;
        bytes->insert(bytes->end(), buffer, buffer + step);
    }
    return close(descriptor) == 0;
}

bool SameBytes(const Bytes& bytes, const std::uint8_t* data, std::size_t size) {
    return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

// The names in the scratch folder.
std::vector<std::string> ScratchEntries() {
    std::vector<std::string> names;
    DIR* folder = opendir(scratchFolder.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    return names;
}

void EmptyScratchFolder() {
    for (const std::string& name : ScratchEntries()) {
        const std::string path = scratchFolder + "/" + name;
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
}

void RemoveScratchFolder() {
    EmptyScratchFolder();
    rmdir(scratchFolder.c_str());
}

// What the completion may answer for a file, whatever its bytes: completed, complete already,
// not a recording it can complete, or one with no frame to keep. Anything else (E_FAIL,
// E_INVALIDARG, E_OUTOFMEMORY for a file of a few kilobytes, ...) is a wrong answer.
bool IsAnswerForAFile(HRESULT result) {
    return result == S_OK || result == S_FALSE || result == MF_E_INVALID_FILE_FORMAT ||
           result == MF_E_SINK_NO_SAMPLES_PROCESSED;
}

// Whether libavformat opens the file at `path` and reads a packet of some bytes from it: what a
// reader of a completed file does first.
bool ReadsAPacket(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    bool read = false;
    while (!read && packet != nullptr && av_read_frame(context, packet) >= 0) {
        read = packet->size > 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return read;
}

bool IsMatroskaName(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot != std::string::npos && (path.substr(dot) == ".mkv" || path.substr(dot) == ".webm");
}

// How much of the input a completed file keeps, where it is `completed`: a Matroska file is cut
// back and given its duration within what is kept; a file of the MP4 family is cut back and
// given its index after what is kept (its last box).
std::size_t KeptBytes(const Bytes& completed, bool matroska) {
    if (matroska) return completed.size();
    std::uint64_t at = 0;
    std::uint64_t last = 0;
    while (at + 8 <= completed.size()) {
        std::uint64_t boxSize = 0;
        for (int i = 0; i < 4; ++i) boxSize = boxSize << 8 | completed[at + i];
        if (boxSize == 1 && at + 16 <= completed.size()) {
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = boxSize << 8 | completed[at + i];
        }
        if (boxSize < 8 || boxSize > completed.size() - at) break;
        last = at;
        at += boxSize;
    }
    return static_cast<std::size_t>(last);
}

// The contract of the completion: what it answers, and what it leaves at the name.
void CheckCompletion(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const HRESULT result = CompleteCutShortRecording(path);
    CheckContract(IsAnswerForAFile(result), "an answer no file earns", result);
    Bytes after;
    CheckContract(ReadWholeFile(path, &after), "the file is gone", result);
    CheckContract(ScratchEntries().size() == 1, "a file left beside the recording", result);
    if (result != S_OK) {
        // Complete already, or refused: never changed.
        CheckContract(SameBytes(after, data, size), "a file not completed was changed", result);
        return;
    }
    // Completed: what it kept of the file still reads if it read before (that part of the
    // input, a copy beside it, is read last: the completion sees the folder as it was), and done
    // again, the completion finds it complete and leaves it as it is.
    const std::size_t kept = std::min(size, KeptBytes(after, IsMatroskaName(path)));
    const std::string before = scratchFolder + "/before" + ChooseExtension(data, size);
    if (!WriteWholeFile(before, data, kept)) ContractBroken("the input could not be written", 0);
    CheckContract(ReadsAPacket(path) || !ReadsAPacket(before),
                  "what was kept of a file read, and does not once completed", result);
    unlink(before.c_str());
    const HRESULT again = CompleteCutShortRecording(path);
    CheckContract(again == S_FALSE, "a completed file is not complete", again);
    Bytes afterAgain;
    CheckContract(ReadWholeFile(path, &afterAgain) && afterAgain == after,
                  "a complete file was changed", again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    // A folder of this process's own: libFuzzer's -fork and -jobs run several at once.
    const char* given = std::getenv("FRAMEWRITER_FUZZ_SCRATCH");
    std::string pattern = given != nullptr && *given != '\0'
                              ? std::string(given) + "/completion-XXXXXX"
                              : std::string("/tmp/framewriter-completion-fuzz-XXXXXX");
    if (given != nullptr && *given != '\0') mkdir(given, 0700);
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    scratchFolder = pattern;
    std::atexit(RemoveScratchFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    EmptyScratchFolder();
    const std::string path = scratchFolder + "/recording" + ChooseExtension(data, size);
    if (!WriteWholeFile(path, data, size)) ContractBroken("the input could not be written", 0);
    CheckCompletion(path, data, size);
    EmptyScratchFolder();
    return 0;
}

// The recorder's work: open the input, start the recording, add every frame, close, report.
#include "tools/RecordSession.h"

#include "include/framewriter.h"
#include "tools/ProgressReport.h"
#include "tools/RawFrameReader.h"
#include "tools/ResultDescription.h"
#include "tools/StopRequest.h"
#include "tools/TestPattern.h"
#include "tools/Utf16FileName.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The input's file descriptor: standard input for "-", else the file opened for reading; -1 when
// it cannot be opened (reported). The caller closes a descriptor other than standard input.
int OpenInput(const std::string& path, bool standardInputClosed) {
    if (path == "-") {
        if (standardInputClosed) {
            std::fprintf(
                stderr,
                "error: standard input is closed: pipe raw frames in, or use -i FILE or --pattern\n");
            return -1;
        }
        if (::isatty(STDIN_FILENO)) {
            std::fprintf(
                stderr,
                "error: standard input is a terminal: pipe raw frames in, or use -i FILE or --pattern\n");
            return -1;
        }
        return STDIN_FILENO;
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        std::fprintf(stderr, "error: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return descriptor;
}

// Where the file behind `descriptor` (the recorder's own, on the output) is now, by the
// system's record of the open file (/proc/self/fd), checked to lead to that very file; "" when
// it cannot tell. `unnamed` says that the file has no name left at all.
std::string WhereTheFileIs(int descriptor, bool* unnamed) {
    *unnamed = false;
    struct stat file {};
    if (descriptor < 0 || ::fstat(descriptor, &file) != 0) return {};
    if (file.st_nlink == 0) {
        *unnamed = true;
        return {};
    }
    std::vector<char> target(PATH_MAX + 1);
    const std::string record = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(record.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    const std::string where(target.data(), static_cast<std::size_t>(length));
    struct stat there {};
    if (where[0] != '/' || ::stat(where.c_str(), &there) != 0 || there.st_dev != file.st_dev ||
        there.st_ino != file.st_ino) {
        return {};
    }
    return where;
}

// The folder that holds the output file itself (after every symbolic link of its name), held as
// a path only, and the file's name in it.
struct OutputPlace {
    int folder = -1;
    std::string name;
};

OutputPlace HoldThePlaceOf(const std::string& outputPath) {
    OutputPlace place;
    std::vector<char> resolved(PATH_MAX + 1);
    if (::realpath(outputPath.c_str(), resolved.data()) == nullptr) return place;
    const std::string path = resolved.data();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return place;
    place.name = path.substr(slash + 1);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    place.folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return place;
}

// Whether the file at the name in the held folder belongs to an open recording: the library
// keeps its file locked until the close (the empty file it creates at a new name, and the file of
// its own that takes the name once it holds whole frames, in that folder wherever it went).
bool ARecordingIsAt(const OutputPlace& place) {
    struct stat entry {};
    if (place.folder < 0 ||
        ::fstatat(place.folder, place.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(entry.st_mode)) {
        return false;
    }
    const int probe =
        ::openat(place.folder, place.name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return false;
    const bool locked = ::flock(probe, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(probe);  // and with it a lock it took
    return locked;
}

// Where the name in the held folder is now ("" when nothing is there, or it cannot tell).
std::string WhereTheNameIs(const OutputPlace& place) {
    struct stat entry {};
    if (place.folder < 0 ||
        ::fstatat(place.folder, place.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(entry.st_mode)) {
        return {};
    }
    std::vector<char> target(PATH_MAX + 1);
    const std::string record = "/proc/self/fd/" + std::to_string(place.folder);
    const ssize_t length = ::readlink(record.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/')
        return {};
    std::string folder(target.data(), static_cast<std::size_t>(length));
    if (folder.back() != '/') folder += '/';
    return folder + place.name;
}

// Whether a file with content is at `path`. A file the library has just created is empty until
// the first frame reaches it (the container's header waits in memory until then).
bool HoldsBytes(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

std::uint64_t FileSize(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Adds frames until the source ends; returns the status so far (success, or why it stopped).
// `added` counts the frames the library took.
ExitStatus AddFrames(const RecorderOptions& options, framewriter_recording* recording,
                     int inputDescriptor, ProgressMeter& meter, std::int64_t& added) {
    const std::size_t frameBytes = FrameBytesOf(options.pixelLayout, options.width, options.height);
    // Words, so that the test pattern's RGB32 pixels fit; raw frames fill its bytes.
    std::vector<std::uint32_t> frame((frameBytes + 3) / 4);
    RawFrameReader reader(inputDescriptor, frameBytes, StopRequestDescriptor());

    for (std::int64_t index = 0;; ++index) {
        if (options.source == FrameSourceKind::kTestPattern) {
            if (StopRequested()) return kExitStoppedBySignal;
            if (index >= options.patternFrames) return kExitSuccess;
            DrawTestPattern(index, options.fps, options.width, options.height, frame.data());
        } else {
            auto* bytes = reinterpret_cast<std::uint8_t*>(frame.data());
            switch (reader.ReadFrame(bytes)) {
            case FrameRead::kFrame: break;
            case FrameRead::kEnd: return kExitSuccess;
            case FrameRead::kInterrupted: return kExitStoppedBySignal;
            case FrameRead::kPartialFrame:
                meter.Finish(added);
                std::fprintf(
                    stderr,
                    "error: the input ends inside a frame: %zu of the %zu bytes of a %" PRId32
                    "x%" PRId32 " frame; the %" PRId64 " whole frames before it are recorded\n",
                    reader.partialBytes(), frameBytes, options.width, options.height, added);
                return kExitInputFailure;
            case FrameRead::kReadError:
                meter.Finish(added);
                std::fprintf(stderr, "error: reading %s: %s\n",
                             options.inputPath == "-" ? "standard input"
                                                      : options.inputPath.c_str(),
                             std::strerror(reader.errorNumber()));
                return kExitInputFailure;
            }
        }
        const std::int32_t result = framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME);
        if (result != 0) {
            meter.Finish(added);
            ReportLibraryFailure("framewriter_add", result, " on frame " + std::to_string(index));
            return kExitLibraryFailure;
        }
        ++added;
        meter.FrameAdded(added);
    }
}

}  // namespace

int RunRecordSession(const RecorderOptions& options, bool standardInputClosed) {
    std::u16string outputName;
    if (!Utf8ToUtf16FileName(options.outputPath, outputName)) {
        std::fprintf(stderr, "error: the output name is not valid UTF-8: %s\n",
                     options.outputPath.c_str());
        return kExitUsage;
    }

    // Recording over the input would destroy it, and an existing output is replaced only with
    // -y: both refused before either file is opened.
    for (const std::string& refusal :
         {InputIsOutputError(options, STDIN_FILENO), ExistingOutputError(options)}) {
        if (!refusal.empty()) {
            std::fprintf(stderr, "error: %s\n", refusal.c_str());
            return kExitUsage;
        }
    }

    int inputDescriptor = -1;
    if (options.source == FrameSourceKind::kRawInput) {
        inputDescriptor = OpenInput(options.inputPath, standardInputClosed);
        if (inputDescriptor < 0) return kExitInputFailure;
    }
    // Opening the input may have waited (a named pipe waits for its writer): whatever came to the
    // output's name meanwhile is refused as well, before the library opens it.
    if (const std::string refusal = ExistingOutputError(options); !refusal.empty()) {
        std::fprintf(stderr, "error: %s\n", refusal.c_str());
        if (inputDescriptor > STDIN_FILENO) ::close(inputDescriptor);
        return kExitUsage;
    }

    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    const bool showProgress = options.progress == ProgressDisplay::kAlways ||
                              (options.progress == ProgressDisplay::kAutomatic && terminal);

    InstallStopRequestHandlers();
    ExitStatus status = kExitSuccess;
    std::int64_t added = 0;
    ProgressMeter meter(stderr, showProgress, terminal);
    framewriter_settings settings;
    settings.size = sizeof settings;
    framewriter_settings_default(&settings);
    settings.width = options.width;
    settings.height = options.height;
    settings.frame_rate_numerator = options.rateNumerator;
    settings.frame_rate_denominator = options.rateDenominator;
    if (options.bitRate != 0) settings.bit_rate = options.bitRate;
    settings.key_frame_interval = options.keyFrameInterval;
    if (options.constantQuality) {
        settings.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
        settings.quality = options.quality;
    }
    // The test pattern draws bottom-up RGB32; raw input is in the layout and row order it names.
    settings.pixel_layout = options.pixelLayout;
    settings.row_order = options.topDown ? FRAMEWRITER_ROWS_TOP_DOWN : FRAMEWRITER_ROWS_BOTTOM_UP;
    settings.codec = options.codec;
    settings.chroma = options.chroma;
    settings.lossless = options.lossless ? 1 : 0;
    settings.speed = options.speed;
    framewriter_recording* recording = nullptr;
    const std::int32_t started =
        framewriter_open(options.outputPath.c_str(), &settings, &recording);
    // The recorder's own hold on the file at the name and on its folder (paths only: it never
    // writes), to tell where the recording went if another program moves it.
    int outputDescriptor = -1;
    OutputPlace outputPlace;
    // A file that another program made at the name between the check above and the library's
    // open is opened by the library as an existing file, every byte of which it keeps until the
    // first frame: one with content is not the library's new file, and is left as it is.
    const bool appeared = started == 0 && options.existingOutput != ExistingOutput::kReplace &&
                          HoldsBytes(options.outputPath);
    if (started != 0) {
        ReportLibraryFailure("framewriter_open", started);
        status = kExitLibraryFailure;
    } else if (appeared) {
        std::fprintf(
            stderr,
            "error: the output %s appeared while the recording started: it is kept as it was%s\n",
            options.outputPath.c_str(),
            options.existingOutput == ExistingOutput::kKeep ? "" : "; add -y to replace it");
        status = kExitUsage;
    } else {
        outputDescriptor = ::open(options.outputPath.c_str(), O_PATH | O_CLOEXEC);
        outputPlace = HoldThePlaceOf(options.outputPath);
        try {
            status = AddFrames(options, recording, inputDescriptor, meter, added);
        } catch (const std::bad_alloc&) {
            meter.Finish(added);
            std::fprintf(stderr, "error: no memory for a frame of %" PRId32 "x%" PRId32 " pixels\n",
                         options.width, options.height);
            status = kExitLibraryFailure;
        }
    }

    // framewriter_close completes the file, and a signal must not cut that short: a second
    // Ctrl-C here would leave it unfinished, with the status that says it is done. Ignored from
    // here to the exit, so that none can land between the close's return and the end.
    IgnoreStopRequests();
    const bool interrupted = status == kExitStoppedBySignal;
    if (started == 0 && !appeared && (showProgress || interrupted) &&
        options.progress != ProgressDisplay::kNever) {
        meter.Finish(added);
        std::fprintf(stderr, "finishing\u2026\n");
    }
    // A failed open leaves no recording: nothing to close (framewriter_close takes the null).
    // (Closed without frames, a file that was there stays as it was.)
    // The close puts the recording in the place of the file at the name, if it has not yet.
    const bool recordingAtThePlace = outputDescriptor >= 0 && ARecordingIsAt(outputPlace);
    const std::int32_t closed = framewriter_close(recording);
    if (started == 0 && !appeared && closed != 0) {
        meter.Finish(added);
        ReportLibraryFailure("framewriter_close", closed);
        if (closed ==
            FRAMEWRITER_E_FILE_INVALID) {  // the output's name no longer leads to the recording
            bool unnamed = false;
            std::string where = WhereTheFileIs(outputDescriptor, &unnamed);
            if (where.empty() && recordingAtThePlace) where = WhereTheNameIs(outputPlace);
            if (!where.empty()) {
                std::fprintf(stderr, "  the recording is now at %s\n", where.c_str());
            } else if (unnamed) {
                std::fprintf(
                    stderr,
                    "  the recording has no name left (deleted, or another file took its name)\n");
            }
        }
        if (status == kExitSuccess && added == 0) {
            std::fprintf(stderr, "  (no frame was recorded: the input held none)\n");
        }
        // Every other status would say that the frames so far are in a completed file.
        status = kExitLibraryFailure;
    }
    if (inputDescriptor > STDIN_FILENO) ::close(inputDescriptor);
    if (outputDescriptor >= 0) ::close(outputDescriptor);
    if (outputPlace.folder >= 0) ::close(outputPlace.folder);

    if (interrupted && options.progress != ProgressDisplay::kNever) {
        meter.Finish(added);
        std::fprintf(stderr, "stopped on request: %" PRId64 " frame%s recorded\n", added,
                     added == 1 ? "" : "s");
    }
    if ((status == kExitSuccess || interrupted) && closed == 0 && showProgress) {
        meter.Finish(added);
        std::fprintf(
            stderr, "%s\n",
            SummaryLine(added, static_cast<double>(options.rateNumerator) / options.rateDenominator,
                        FileSize(options.outputPath), options.outputPath)
                .c_str());
    }
    return status == kExitStoppedBySignal ? kExitStoppedBySignal + StopSignal() : status;
}

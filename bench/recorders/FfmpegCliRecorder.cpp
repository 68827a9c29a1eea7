// The ffmpeg command line, forked early and fed raw frames through a pipe.
#include "bench/recorders/FfmpegCliRecorder.h"

#include "bench/measurements/SceneFrames.h"
#include "bench/runs/ChildProcess.h"
#include "include/framewriter.h"
#include "tools/MediaNames.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

FfmpegCliRecorder::FfmpegCliRecorder(RecordingSettings settings) : settings(std::move(settings)) {}

// Also cleans up a recording that was abandoned part way. Both pipe ends are closed before the
// wait, because a child still blocked on either of them would never exit and the wait would hang.
// After Finish the input and the child are already marked -1, so nothing is closed or reaped
// twice.
FfmpegCliRecorder::~FfmpegCliRecorder() {
    if (goSignal >= 0) close(goSignal);  // a child still waiting reads end-of-file and leaves
    goSignal = -1;
    CloseFrameInput();
    if (child > 0) ReapChild();
}

// Options before "-i" describe the raw input and those after it the output. The pool's frames are
// bottom-up, hence the vflip. Rates are passed in whole kilobits by integer division: a bitRate of
// 800000 gives 800k for the average and the peak, and 1600k for the buffer.
std::vector<std::string> FfmpegCliRecorder::Arguments() const {
    std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    // Option and value side by side.
    // clang-format off
    std::vector<std::string> arguments = {settings.ffmpegPath,
            "-hide_banner",
            "-loglevel",
            "error",
            "-nostats",
            "-y",
            "-f",
            "rawvideo",
            "-pix_fmt",
            NameOfPixelLayout(FRAMEWRITER_PIXELS_BGRX),
            "-s",
            size,
            "-r",
            std::to_string(settings.fps),
            "-i",
            "-",
            "-vf",
            "vflip",
            "-b:v",
            std::to_string(settings.bitRate / 1000) + "k",
            "-maxrate",
            std::to_string(settings.bitRate / 1000) + "k",
            "-bufsize",
            std::to_string(2 * (settings.bitRate / 1000)) + "k",
            "-g",
            std::to_string(EncoderSettings::kKeyframeSeconds * settings.fps),
            "-pix_fmt",
            NameOfPixelLayout(FRAMEWRITER_PIXELS_I420)};
    // clang-format on
    static_assert(EncoderSettings::kMaxRate == EncoderSettings::kBitRate &&
                      EncoderSettings::kBufferSize == 2 * EncoderSettings::kBitRate,
                  "the peak rate is the average, the buffer two seconds of it");
    if (settings.withCodec) {
        const std::vector<std::string> encoder =
            FfmpegEncoderArguments(settings.codec, settings.width, settings.height, settings.speed);
        arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    } else {
        arguments.insert(arguments.end(), {"-c:v", EncoderNameOfCodec(FRAMEWRITER_CODEC_H264),
                                           "-preset", settings.encoder.preset});
        if (!settings.encoder.parameters.empty()) {
            arguments.insert(arguments.end(), {"-x264-params", settings.encoder.parameters});
        }
        if (settings.encoder.bFrames != EncoderChoice::kPresetBFrames) {
            arguments.insert(arguments.end(), {"-bf", std::to_string(settings.encoder.bFrames)});
        }
    }
    // The path comes last because ffmpeg applies output options to the file named after them.
    arguments.push_back(settings.outputPath);
    return arguments;
}

// Leaves a forked child blocked on the go pipe, so this must succeed before Start or AddFrame can
// use the descriptors.
bool FfmpegCliRecorder::Launch() {
    // A dead ffmpeg must show up as a failed write (EPIPE), not kill the benchmark.
    std::signal(SIGPIPE, SIG_IGN);

    // Built before the fork, since allocating is not async-signal-safe. argv points into these
    // strings, so they must stay unchanged until the exec.
    std::vector<std::string> arguments = Arguments();
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    int framePipe[2];
    int goPipe[2];
    // Close-on-exec keeps the write end out of other programs this process may start; a copy held
    // there would stop ffmpeg from seeing end of input.
    if (pipe2(framePipe, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
    if (pipe2(goPipe, O_CLOEXEC) != 0) {
        close(framePipe[0]);
        close(framePipe[1]);
        return Fail(std::string("pipe: ") + std::strerror(errno));
    }
    child = fork();
    if (child < 0) {
        // Saved first, as the closes below may overwrite errno.
        int forkError = errno;
        close(framePipe[0]);
        close(framePipe[1]);
        close(goPipe[0]);
        close(goPipe[1]);
        return Fail(std::string("fork: ") + std::strerror(forkError));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        close(framePipe[1]);
        // While the child held its own copy of this end, its read could never report end-of-file
        // when the parent goes away.
        close(goPipe[1]);
        char go = 0;
        ssize_t got;
        do {
            got = read(goPipe[0], &go, 1);
        } while (got < 0 && errno == EINTR);
        // Zero bytes means the parent closed the pipe without giving the go.
        if (got != 1) _exit(125);
        // The duplicate on standard input does not inherit close-on-exec, so it survives the exec.
        if (dup2(framePipe[0], STDIN_FILENO) < 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // With a read end still open here, writes after ffmpeg's death would fill the pipe and block
    // instead of failing with EPIPE.
    close(framePipe[0]);
    close(goPipe[0]);
    frameInput = framePipe[1];
    goSignal = goPipe[1];
    return true;
}

bool FfmpegCliRecorder::Prepare(const FramePool& pool) {
    framePool = &pool;
    return true;
}

bool FfmpegCliRecorder::Start() {
    char go = 'g';
    ssize_t sent;
    do {
        sent = write(goSignal, &go, 1);
    } while (sent < 0 && errno == EINTR);
    close(goSignal);
    goSignal = -1;
    if (sent != 1) return Fail(std::string("starting ffmpeg: ") + std::strerror(errno));
    return true;
}

// A pipe may take only part of a frame (640x360 is 921600 bytes), so the loop continues from where
// the last write stopped. The write blocks while the pipe is full, which holds the caller to
// ffmpeg's pace.
bool FfmpegCliRecorder::AddFrame(long index) {
    const char* data = reinterpret_cast<const char*>(framePool->Frame(index));
    std::size_t remaining = framePool->Scene().FrameBytes();
    while (remaining > 0) {
        ssize_t written = write(frameInput, data, remaining);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Fail(std::string("writing to ffmpeg: ") + std::strerror(errno));
        data += written;
        remaining -= std::size_t(written);
    }
    return true;
}

void FfmpegCliRecorder::CloseFrameInput() {
    if (frameInput >= 0) close(frameInput);
    frameInput = -1;
}

bool FfmpegCliRecorder::ReapChild() {
    int status = 0;
    struct rusage usage {};
    pid_t reaped;
    do {
        // wait4 also returns the resource usage of this one child.
        reaped = wait4(child, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    // Cleared before any failure return, so the destructor does not wait again.
    child = -1;
    if (reaped < 0) return Fail(std::string("wait4: ") + std::strerror(errno));
    ffmpegPeakResidentKb = usage.ru_maxrss;
    ffmpegCpuSeconds = CpuSeconds(usage);
    if (WIFSIGNALED(status)) {
        return Fail("ffmpeg killed by signal " + std::to_string(WTERMSIG(status)));
    }
    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitStatus == 127) return Fail("could not run " + settings.ffmpegPath);
    if (exitStatus != 0) return Fail("ffmpeg exited with status " + std::to_string(exitStatus));
    return true;
}

bool FfmpegCliRecorder::Finish() {
    CloseFrameInput();  // end of input: ffmpeg flushes the encoder and writes the trailer
    return ReapChild();
}

}  // namespace bench

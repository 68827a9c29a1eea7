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

FfmpegCliRecorder::FfmpegCliRecorder(RecordingSettings settings) : settings_(std::move(settings)) {}

FfmpegCliRecorder::~FfmpegCliRecorder() {
    if (goSignal_ >= 0) close(goSignal_);  // a child still waiting reads end-of-file and leaves
    goSignal_ = -1;
    CloseFrameInput();
    if (child_ > 0) ReapChild();
}

std::vector<std::string> FfmpegCliRecorder::Arguments() const {
    std::string size = std::to_string(settings_.width) + "x" + std::to_string(settings_.height);
    // clang-format off: option and value side by side
    std::vector<std::string> arguments = {settings_.ffmpegPath,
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
            std::to_string(settings_.fps),
            "-i",
            "-",
            "-vf",
            "vflip",
            "-b:v",
            std::to_string(settings_.bitRate / 1000) + "k",
            "-maxrate",
            std::to_string(settings_.bitRate / 1000) + "k",
            "-bufsize",
            std::to_string(2 * (settings_.bitRate / 1000)) + "k",
            "-g",
            std::to_string(EncoderSettings::kKeyframeSeconds * settings_.fps),
            "-pix_fmt",
            NameOfPixelLayout(FRAMEWRITER_PIXELS_I420)};
    // clang-format on
    static_assert(EncoderSettings::kMaxRate == EncoderSettings::kBitRate &&
                      EncoderSettings::kBufferSize == 2 * EncoderSettings::kBitRate,
                  "the peak rate is the average, the buffer two seconds of it");
    if (settings_.withCodec) {
        const std::vector<std::string> encoder =
            FfmpegEncoderArguments(settings_.codec, settings_.width, settings_.height,
                                   settings_.speed);
        arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    } else {
        arguments.insert(arguments.end(), {"-c:v", EncoderNameOfCodec(FRAMEWRITER_CODEC_H264), "-preset", settings_.encoder.preset});
        if (!settings_.encoder.parameters.empty()) {
            arguments.insert(arguments.end(), {"-x264-params", settings_.encoder.parameters});
        }
        if (settings_.encoder.bFrames != EncoderChoice::kPresetBFrames) {
            arguments.insert(arguments.end(), {"-bf", std::to_string(settings_.encoder.bFrames)});
        }
    }
    arguments.push_back(settings_.outputPath);
    return arguments;
}

bool FfmpegCliRecorder::Launch() {
    // A dead ffmpeg must show up as a failed write (EPIPE), not kill the benchmark.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> arguments = Arguments();
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    int framePipe[2];
    int goPipe[2];
    if (pipe2(framePipe, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
    if (pipe2(goPipe, O_CLOEXEC) != 0) {
        close(framePipe[0]);
        close(framePipe[1]);
        return Fail(std::string("pipe: ") + std::strerror(errno));
    }
    child_ = fork();
    if (child_ < 0) {
        int forkError = errno;
        close(framePipe[0]);
        close(framePipe[1]);
        close(goPipe[0]);
        close(goPipe[1]);
        return Fail(std::string("fork: ") + std::strerror(forkError));
    }
    if (child_ == 0) {
        // Only async-signal-safe calls from here to exec.
        close(framePipe[1]);
        close(goPipe[1]);
        char go = 0;
        ssize_t got;
        do {
            got = read(goPipe[0], &go, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) _exit(125);
        if (dup2(framePipe[0], STDIN_FILENO) < 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(framePipe[0]);
    close(goPipe[0]);
    frameInput_ = framePipe[1];
    goSignal_ = goPipe[1];
    return true;
}

bool FfmpegCliRecorder::Prepare(const FramePool& pool) {
    pool_ = &pool;
    return true;
}

bool FfmpegCliRecorder::Start() {
    char go = 'g';
    ssize_t sent;
    do {
        sent = write(goSignal_, &go, 1);
    } while (sent < 0 && errno == EINTR);
    close(goSignal_);
    goSignal_ = -1;
    if (sent != 1) return Fail(std::string("starting ffmpeg: ") + std::strerror(errno));
    return true;
}

bool FfmpegCliRecorder::AddFrame(long index) {
    const char* data = reinterpret_cast<const char*>(pool_->frame(index));
    std::size_t remaining = pool_->scene().frameBytes();
    while (remaining > 0) {
        ssize_t written = write(frameInput_, data, remaining);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Fail(std::string("writing to ffmpeg: ") + std::strerror(errno));
        data += written;
        remaining -= std::size_t(written);
    }
    return true;
}

void FfmpegCliRecorder::CloseFrameInput() {
    if (frameInput_ >= 0) close(frameInput_);
    frameInput_ = -1;
}

bool FfmpegCliRecorder::ReapChild() {
    int status = 0;
    struct rusage usage {};
    pid_t reaped;
    do {
        reaped = wait4(child_, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    child_ = -1;
    if (reaped < 0) return Fail(std::string("wait4: ") + std::strerror(errno));
    ffmpegPeakResidentKb_ = usage.ru_maxrss;
    ffmpegCpuSeconds_ = CpuSeconds(usage);
    if (WIFSIGNALED(status)) {
        return Fail("ffmpeg killed by signal " + std::to_string(WTERMSIG(status)));
    }
    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitStatus == 127) return Fail("could not run " + settings_.ffmpegPath);
    if (exitStatus != 0) return Fail("ffmpeg exited with status " + std::to_string(exitStatus));
    return true;
}

bool FfmpegCliRecorder::Finish() {
    CloseFrameInput();  // end of input: ffmpeg flushes the encoder and writes the trailer
    return ReapChild();
}

}  // namespace bench

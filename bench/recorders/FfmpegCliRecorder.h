// The ffmpeg command line, fed the raw frames through a pipe on its standard input:
//   ffmpeg -f rawvideo -pix_fmt bgr0 -s WxH -r FPS -i - -vf vflip -c:v libx264 -preset veryfast
//          -b:v 800k -maxrate 800k -bufsize 1600k -g 2*FPS -pix_fmt yuv420p out.mp4
// (in the codecs row: the row's bit rate, and the codec's encoder at the library's default speed
// for the size in place of libx264's preset, see CodecChoice.h)
// started with fork/exec, no shell. A frame's hand-over is its write into the pipe.
//
// The child is forked in Launch, while the benchmark process is still small, and waits there;
// Start lets it exec ffmpeg. So ffmpeg's start-up is inside the clock but its peak memory
// (ru_maxrss, which exec carries over from the forked copy) does not include the frame pool.
#ifndef FRAMEWRITER_BENCH_RECORDERS_FFMPEGCLIRECORDER_H
#define FRAMEWRITER_BENCH_RECORDERS_FFMPEGCLIRECORDER_H

#include "bench/recorders/Recorder.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

class FfmpegCliRecorder : public Recorder {
public:
    explicit FfmpegCliRecorder(RecordingSettings settings);
    ~FfmpegCliRecorder() override;  // closes the pipes and reaps a child still running

    bool Launch() override;
    bool Prepare(const FramePool& pool) override;
    bool Start() override;
    bool AddFrame(long index) override;
    bool Finish() override;
    long HelperPeakResidentKb() const override { return ffmpegPeakResidentKb; }
    double HelperCpuSeconds() const override { return ffmpegCpuSeconds; }
    int HelperPid() const override { return child; }

    // The argument vector given to ffmpeg (argv[0] included).
    std::vector<std::string> Arguments() const;

private:
    void CloseFrameInput();
    bool ReapChild();

    RecordingSettings settings;
    const FramePool* framePool = nullptr;
    pid_t child = -1;
    int frameInput = -1;  // write end of ffmpeg's standard input, owned
    int goSignal = -1;    // write end of the pipe the waiting child reads before exec, owned
    long ffmpegPeakResidentKb = 0;
    double ffmpegCpuSeconds = 0;
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RECORDERS_FFMPEGCLIRECORDER_H

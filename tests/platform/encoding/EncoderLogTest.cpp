// The encoder's own log stays out of the host's: an encoder that refuses a format (libx264's
// "bitrate not specified", libavcodec's "The encoder timebase is not set.") and one that records
// write nothing to the process's standard error, whatever FFmpeg log level the host has set;
// and the host's own FFmpeg log still reaches it, its level and callback untouched. Each case
// runs in a child whose standard error goes to a file.
#include "platform/compat/encoding/EncodingPipeline.h"
#include "platform/compat/media/ResultCodes.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace compattest {

using namespace testsupport;

namespace {

std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The converted frames' format for a small recording at 30 fps and 800 kbit/s.
compat::VideoFormat SmallFormat() {
    compat::VideoFormat format;
    format.width = 64;
    format.height = 64;
    format.frameRateNumerator = 30;
    format.frameRateDenominator = 1;
    format.averageBitRate = 800000;
    format.layout = compat::FrameLayout::I420;
    format.stride = 64;
    format.bottomUp = false;
    return format;
}

struct LogCase {
    const char* label;
    int hostLevel;  // the FFmpeg log level the host sets before recording
    std::function<void(compat::VideoFormat&)> change;
    HRESULT opened;  // OpenEncoder's result; on S_OK a few frames are recorded
};

const LogCase kLogCases[] = {
    // libx264 counts whole kilobits per second: it refuses less than one, and says so three
    // times (the open and the two probes that tell a refused format from too little memory).
    {"BitRateBelowAKilobit", AV_LOG_INFO, [](compat::VideoFormat& f) { f.averageBitRate = 999; },
     MF_E_INVALIDMEDIATYPE},
    // A rate whose time base libavcodec cannot take (no frames a second: the checks before
    // the encoder refuse it, and so does libavcodec, with a message of its own).
    {"RateWithoutATimeBase", AV_LOG_INFO,
     [](compat::VideoFormat& f) {
         f.frameRateNumerator = 0;
         f.frameRateDenominator = 1;
     },
     MF_E_INVALIDMEDIATYPE},
    // A host that shows everything down to FFmpeg's debug messages: a recording's encoder still
    // says nothing (libx264 reports its settings and statistics at the info level).
    {"RecordingWithTheHostsLogAtDebug", AV_LOG_DEBUG, [](compat::VideoFormat&) {}, S_OK},
    {"RefusedWithTheHostsLogAtDebug", AV_LOG_DEBUG,
     [](compat::VideoFormat& f) { f.averageBitRate = 1; }, MF_E_INVALIDMEDIATYPE},
    // Every other codec's encoder: libx265 writes its own log to standard error unless told not
    // to; libaom, libvpx and FFV1 log through libavcodec.
    {"HevcRecording", AV_LOG_INFO,
     [](compat::VideoFormat& f) { f.codec = compat::VideoCodec::Hevc; }, S_OK},
    {"LosslessHevcRecording", AV_LOG_INFO,
     [](compat::VideoFormat& f) {
         f.codec = compat::VideoCodec::Hevc;
         f.lossless = true;
     },
     S_OK},
    {"Av1Recording", AV_LOG_INFO, [](compat::VideoFormat& f) { f.codec = compat::VideoCodec::Av1; },
     S_OK},
    {"Vp9Recording", AV_LOG_INFO, [](compat::VideoFormat& f) { f.codec = compat::VideoCodec::Vp9; },
     S_OK},
    {"Ffv1Recording", AV_LOG_INFO,
     [](compat::VideoFormat& f) {
         f.codec = compat::VideoCodec::Ffv1;
         f.lossless = true;
     },
     S_OK},
};

class EncoderLog : public ::testing::TestWithParam<LogCase> {
protected:
    ScratchFolder folder;
};

TEST_P(EncoderLog, NeverReachesTheHostsStandardErrorAndTheHostsOwnLogDoes) {
    const LogCase& c = GetParam();
    const std::string errors = folder.File("stderr.txt");
    const std::string path = folder.File("clip.mkv");
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || dup2(file, STDERR_FILENO) < 0) return 3;
            close(file);
            av_log_set_level(c.hostLevel);
            compat::VideoFormat format = SmallFormat();
            c.change(format);
            {
                compat::EncodingPipeline pipeline;
                HRESULT hr = pipeline.CreateOutput(path, "matroska");
                report.Add("CreateOutput", Hex(hr));
                // The format goes to the encoder as it is, past the checks that refuse it earlier.
                hr = pipeline.OpenEncoder(format);
                report.Add("OpenEncoder", Hex(hr));
                if (SUCCEEDED(hr)) {
                    hr = pipeline.WriteHeader();
                    const std::vector<std::uint8_t> frame(64 * 64 * 3 / 2, 0x80);
                    constexpr LONGLONG kFrameDuration = 333333;  // 100-ns units at 30 fps
                    for (int n = 0; n < 10 && SUCCEEDED(hr); ++n) {
                        const std::int64_t time = pipeline.StreamTimeOfSample(n * kFrameDuration);
                        hr = pipeline.EncodeFrame(
                            frame.data(), time,
                            pipeline.StreamTimeOfSample((n + 1) * kFrameDuration) - time);
                    }
                    const HRESULT finished = pipeline.Finish();
                    report.Add("recorded", Hex(SUCCEEDED(hr) ? finished : hr));
                }
            }
            // Written to the file before the host's own message below: what the library said.
            std::fflush(stderr);
            report.Add("library's log", FileText(errors).empty() ? "(none)" : "some");
            report.Add("level after", av_log_get_level());
            av_log(nullptr, AV_LOG_ERROR, "the host's own message\n");
            return 0;
        },
        30);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    EXPECT_EQ(child.Get("CreateOutput"), Hex(S_OK));
    EXPECT_EQ(child.Get("OpenEncoder"), Hex(c.opened));
    if (SUCCEEDED(c.opened)) {
        EXPECT_EQ(child.Get("recorded"), Hex(S_OK));
    }
    const std::string text = FileText(errors);
    const std::size_t host = text.find("the host's own message\n");
    EXPECT_NE(host, std::string::npos) << "the host's own FFmpeg log was silenced:\n" << text;
    const std::string library = text.substr(0, host);
    // At the debug level the muxer and libavutil may speak for themselves; the encoder may not.
    if (c.hostLevel <= AV_LOG_INFO) {
        EXPECT_EQ(library, "") << "the library wrote to the host's standard error";
    }
    EXPECT_EQ(library.find("x264"), std::string::npos) << library;
    EXPECT_EQ(library.find("x265"), std::string::npos) << library;
    EXPECT_EQ(library.find("timebase"), std::string::npos) << library;
    EXPECT_EQ(library.find("bitrate"), std::string::npos) << library;
    EXPECT_EQ(child.Get("level after"),
              std::to_string(c.hostLevel == AV_LOG_INFO ? AV_LOG_ERROR : c.hostLevel))
        << "the host's log level changed";
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderLog, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace compattest

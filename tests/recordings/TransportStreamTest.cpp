// A recorded .ts read packet by packet by the test itself, as a set-top decoder would follow
// it: the clock references (PCR) and the frames' decoding times (DTS) must keep every frame
// arriving before it is due.
#include "include/framewriter.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

constexpr std::size_t kPacketBytes = 188;
constexpr std::int64_t kClockTicksPerSecond = 90000;  // PCR base, PTS and DTS

struct VideoUnit {               // one frame's PES packet
    std::int64_t dts = 0;        // 90 kHz
    std::int64_t pts = 0;        // 90 kHz
    std::size_t lastPacket = 0;  // index of its last transport packet
};

struct TransportStream {
    bool whole = true;  // every packet starts with the sync byte
    std::vector<std::pair<std::size_t, std::int64_t>> clockReferences;  // packet index, 90 kHz
    std::vector<VideoUnit> frames;
};

std::int64_t Timestamp(const std::uint8_t* field) {
    return (std::int64_t{field[0] >> 1 & 7} << 30) | (std::int64_t{field[1]} << 22) |
           (std::int64_t{field[2] >> 1} << 15) | (std::int64_t{field[3]} << 7) | (field[4] >> 1);
}

TransportStream ReadTransportStream(const std::string& path) {
    TransportStream stream;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        stream.whole = false;
        return stream;
    }
    std::uint8_t packet[kPacketBytes];
    std::size_t index = 0;
    int videoPid = -1;
    for (; std::fread(packet, 1, kPacketBytes, file) == kPacketBytes; ++index) {
        if (packet[0] != 0x47) stream.whole = false;
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool unitStart = (packet[1] & 0x40) != 0;
        const int adaptation = packet[3] >> 4 & 3;
        std::size_t payload = 4;
        if (adaptation & 2) {
            const std::size_t length = packet[4];
            if (length > 0 && (packet[5] & 0x10)) {
                const std::int64_t base = (std::int64_t{packet[6]} << 25) | (packet[7] << 17) |
                                          (packet[8] << 9) | (packet[9] << 1) | (packet[10] >> 7);
                stream.clockReferences.emplace_back(index, base);
            }
            payload = 5 + length;
        }
        if (payload + 19 > kPacketBytes || !(adaptation & 1)) continue;
        const std::uint8_t* pes = packet + payload;
        const bool videoStart =
            unitStart && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] & 0xF0) == 0xE0;
        if (videoStart) {
            videoPid = pid;
            VideoUnit unit;
            const int timestamps = pes[7] >> 6;
            unit.pts = Timestamp(pes + 9);
            unit.dts = timestamps == 3 ? Timestamp(pes + 14) : unit.pts;
            unit.lastPacket = index;
            stream.frames.push_back(unit);
        } else if (pid == videoPid && !stream.frames.empty()) {
            stream.frames.back().lastPacket = index;
        }
    }
    std::fclose(file);
    return stream;
}

// The clock at the moment the frame has arrived: the first clock reference after its last
// packet (the latest the frame can have arrived), or the last one before it at the end.
std::int64_t ArrivalClock(const TransportStream& stream, const VideoUnit& frame) {
    std::int64_t clock = -1;
    for (const auto& reference : stream.clockReferences) {
        clock = reference.second;
        if (reference.first > frame.lastPacket) break;
    }
    return clock;
}

// Where frame 0 is shown, `firstShown` in the stream, at `framesPerSecond`. The clock starts a
// lead behind the decoding times (0.7 s, or one frame where a frame is longer, up to a second)
// and sends a reference with every frame decoded from time 0 on: frame 0 is shown at twice the
// lead, or later by whole steps where more of the encoder's first packets would be decoded
// before time 0 than their steps fit in the lead (each of them has arrived only by the reference
// at time 0). The steps are a frame of the rate apart, and 0.1 s below one frame a second.
std::int64_t ExpectedFirstShown(const TransportStream& stream, std::int64_t firstShown,
                                double framesPerSecond) {
    const std::int64_t frame = std::llround(kClockTicksPerSecond / framesPerSecond);
    const std::int64_t shortestLead = 7 * kClockTicksPerSecond / 10;
    const std::int64_t lead =
        frame > shortestLead && frame <= kClockTicksPerSecond ? frame : shortestLead;
    const std::int64_t step = frame <= kClockTicksPerSecond ? frame : kClockTicksPerSecond / 10;
    const std::int64_t stepsBeforeFrame0 = (firstShown - stream.frames[0].dts) / step;
    return 2 * lead + std::max<std::int64_t>(0, stepsBeforeFrame0 - lead / step) * step;
}

struct RateCase {
    int fps;
    int width;   // pixels
    int height;  // pixels
};

class TransportStreamTiming : public ::testing::TestWithParam<RateCase> {};

TEST_P(TransportStreamTiming, EveryFrameArrivesBeforeItIsDue) {
    const RateCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File("timed.ts");
    const int frames = 2 * c.fps;
    ASSERT_EQ(Hex(InitMFSink(c.width, c.height, c.fps, Utf16(path).c_str())), Hex(0));
    for (int n = 0; n < frames; ++n) {
        ASSERT_EQ(Hex(AddFrame(NoisyMotionPicture(c.width, c.height, n).data())), Hex(0));
    }
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    const TransportStream stream = ReadTransportStream(path);
    ASSERT_TRUE(stream.whole) << "a packet without its sync byte";
    ASSERT_FALSE(stream.clockReferences.empty());
    ASSERT_EQ(stream.frames.size(), static_cast<std::size_t>(frames));
    // The clock starts ahead of the first frame by the multiplexing delay (0.7 s), and frame 0
    // is shown at 1.4 s, or later at the slowest rates.
    EXPECT_GE(stream.frames[0].dts - stream.clockReferences[0].second, kClockTicksPerSecond / 2);
    std::int64_t firstShown = stream.frames[0].pts;
    for (const VideoUnit& frame : stream.frames) firstShown = std::min(firstShown, frame.pts);
    EXPECT_EQ(firstShown, ExpectedFirstShown(stream, firstShown, c.fps));
    // From 3 fps on, the encoder's first packets are decoded less than 0.7 s before frame 0.
    if (c.fps >= 3) {
        EXPECT_EQ(firstShown, 14 * kClockTicksPerSecond / 10);
    }
    int late = 0;
    for (std::size_t i = 0; i < stream.frames.size(); ++i) {
        const std::int64_t arrived = ArrivalClock(stream, stream.frames[i]);
        if (stream.frames[i].dts < arrived) {
            ++late;
            ADD_FAILURE() << "frame " << i << " is due "
                          << (arrived - stream.frames[i].dts) * 1000 / kClockTicksPerSecond
                          << " ms before it has arrived";
        }
    }
    EXPECT_EQ(late, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, TransportStreamTiming,
                         ::testing::Values(RateCase{30, 640, 360}, RateCase{60, 640, 360},
                                           RateCase{25, 1280, 720}, RateCase{2, 160, 120},
                                           RateCase{1, 160, 120}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "at" +
                                    std::to_string(info.param.fps) + "fps";
                         });

// At every rate the recording takes, down to a frame in six hours, the clock starts at or after
// zero (at 2 fps and below it once started before it and wrapped to 95443 s), no later than the
// first decoding time, and every frame is there at its time: a frame of the rate apart, the
// first at 1.4 s or, where its decoding needs more time before it, later.
TEST(TransportStreamClock, NeverStartsBeforeZeroAtSlowRates) {
    const unsigned rates[][2] = {{2, 1}, {1, 1}, {1, 10}, {1, 21600}};
    for (const auto& rate : rates) {
        for (const std::int32_t codec : {FRAMEWRITER_CODEC_H264, FRAMEWRITER_CODEC_HEVC}) {
            SCOPED_TRACE(std::to_string(rate[0]) + "/" + std::to_string(rate[1]) + " fps, " +
                         (codec == FRAMEWRITER_CODEC_HEVC ? "HEVC" : "H.264"));
            ScratchFolder scratch;
            const std::string path = scratch.File("slow.ts");
            framewriter_settings settings = SettingsOf(64, 64, rate[0], rate[1]);
            settings.codec = codec;
            framewriter_recording* recording = nullptr;
            ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
            for (int n = 0; n < 3; ++n) {
                EXPECT_EQ(Hex(framewriter_add(recording, NoisyMotionPicture(64, 64, n).data(),
                                              FRAMEWRITER_NO_TIME)),
                          Hex(0));
            }
            ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));
            const TransportStream stream = ReadTransportStream(path);
            ASSERT_FALSE(stream.clockReferences.empty());
            ASSERT_EQ(stream.frames.size(), 3u);
            const std::int64_t firstClock = stream.clockReferences[0].second;
            EXPECT_LT(firstClock, kClockTicksPerSecond) << "the clock starts before zero and wraps";
            EXPECT_LE(firstClock, stream.frames[0].dts);
            // In the order shown (the units come in decoding order).
            std::vector<std::int64_t> shown;
            for (const VideoUnit& frame : stream.frames) shown.push_back(frame.pts);
            std::sort(shown.begin(), shown.end());
            const std::int64_t firstShown =
                ExpectedFirstShown(stream, shown[0], static_cast<double>(rate[0]) / rate[1]);
            for (std::size_t n = 0; n < 3; ++n) {
                EXPECT_EQ(shown[n], firstShown + static_cast<std::int64_t>(n) *
                                                     kClockTicksPerSecond * rate[1] / rate[0])
                    << "frame " << n;
            }
        }
    }
}

}  // namespace
}  // namespace compattest

// The frames an encoder holds before their packets come out, as the stream's encoder is opened:
// in real time (live) VP9 holds none, so a kill loses no frame to the encoder and the close has
// nothing to drain; slower VP9 at a low rate holds less than a second of the rate's frames.
// Counted by handing the open encoder one frame at a time and taking every packet it has ready.
#include "platform/compat/encoding/EncoderOpening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace compattest {

namespace {

struct HeldCase {
    const char* label;
    UINT32 speed;          // 0: the default for the size
    UINT32 width, height;  // pixels
    UINT32 framesPerSecond;
    int frames;    // handed to the encoder one at a time
    int mostHeld;  // frames given whose packets had not come out, after any frame
};

const HeldCase kHeldCases[] = {
    // The defaults at each size are real time: every frame's packet comes out with it.
    {"DefaultAt360p", 0, 640, 360, 30, 40, 0},
    {"DefaultAt1080p", 0, 1920, 1080, 30, 30, 0},
    // The ends of the real-time steps.
    {"FastestStep", 1, 320, 180, 30, 40, 0},
    {"SlowestRealTimeStep", 4, 320, 180, 30, 40, 0},
    // The good-quality deadline keeps a look-ahead, at 10 frames a second less than a second of
    // them (the rate less two frames of margin and the one being encoded).
    {"GoodAtALowRate", 5, 320, 180, 10, 20, 7},
};

class FramesHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(FramesHeld, AreAtMostTheCasesAfterEveryFrame) {
    const HeldCase& c = GetParam();
    compat::QuietLibraryLog();
    compat::VideoFormat format;
    format.width = c.width;
    format.height = c.height;
    format.frameRateNumerator = c.framesPerSecond;
    format.frameRateDenominator = 1;
    format.averageBitRate = 800000;
    format.codec = compat::VideoCodec::Vp9;
    format.speed = c.speed;
    format.layout = compat::FrameLayout::I420;
    format.stride = c.width;
    format.bottomUp = false;
    compat::EncoderThreads threads;
    AVCodecContext* encoder = nullptr;
    ASSERT_EQ(compat::OpenStreamEncoder(format, true, false, threads, &encoder), S_OK);

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(packet, nullptr);
    frame->format = encoder->pix_fmt;
    frame->width = encoder->width;
    frame->height = encoder->height;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    int given = 0, packets = 0, mostHeld = 0;
    for (; given < c.frames; ++given) {
        ASSERT_EQ(av_frame_make_writable(frame), 0);
        // A gradient that moves two pixels a frame: each frame differs from the last.
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
            const int columns = plane == 0 ? frame->width : (frame->width + 1) / 2;
            for (int y = 0; y < rows; ++y) {
                std::uint8_t* row = frame->data[plane] + std::ptrdiff_t{y} * frame->linesize[plane];
                for (int x = 0; x < columns; ++x)
                    row[x] = static_cast<std::uint8_t>(plane == 0 ? x + y + 2 * given : 128 + y);
            }
        }
        frame->pts = given;
        ASSERT_EQ(avcodec_send_frame(encoder, frame), 0);
        while (avcodec_receive_packet(encoder, packet) == 0) {
            ++packets;
            av_packet_unref(packet);
        }
        mostHeld = std::max(mostHeld, given + 1 - packets);
    }
    EXPECT_LE(mostHeld, c.mostHeld) << packets << " packets for " << given << " frames";
    // Drained, every frame has its packet (no frame was dropped to hold the rate).
    ASSERT_EQ(avcodec_send_frame(encoder, nullptr), 0);
    while (avcodec_receive_packet(encoder, packet) == 0) {
        ++packets;
        av_packet_unref(packet);
    }
    EXPECT_EQ(packets, c.frames);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
}

INSTANTIATE_TEST_SUITE_P(Vp9, FramesHeld, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return info.param.label;
                         });

}  // namespace

}  // namespace compattest

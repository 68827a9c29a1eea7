// The names of codecs, encoders and pixel layouts both ways, as the recorder and the benchmark
// spell them.
#include "tools/MediaNames.h"

#include "include/framewriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CodecCase {
    std::int32_t codec;
    const char* name;     // FFmpeg's name of the codec
    const char* encoder;  // the encoder the library records it with
};

const CodecCase kCodecs[] = {
    {FRAMEWRITER_CODEC_H264, "h264", "libx264"},  {FRAMEWRITER_CODEC_HEVC, "hevc", "libx265"},
    {FRAMEWRITER_CODEC_AV1, "av1", "libaom-av1"}, {FRAMEWRITER_CODEC_VP9, "vp9", "libvpx-vp9"},
    {FRAMEWRITER_CODEC_FFV1, "ffv1", "ffv1"},
};

TEST(MediaNames, EveryCodecIsNamedAndFoundByItsNameAndItsEncoders) {
    for (const CodecCase& entry : kCodecs) {
        EXPECT_STREQ(entry.name, NameOfCodec(entry.codec));
        EXPECT_STREQ(entry.encoder, EncoderNameOfCodec(entry.codec));
        for (const char* name : {entry.name, entry.encoder}) {
            std::int32_t codec = -1;
            EXPECT_TRUE(CodecOfName(name, &codec)) << name;
            EXPECT_EQ(entry.codec, codec) << name;
        }
    }
    std::int32_t codec = -1;
    EXPECT_TRUE(CodecOfName("libsvtav1", &codec));
    EXPECT_EQ(FRAMEWRITER_CODEC_AV1, codec) << "either AV1 encoder names AV1";
    for (const char* unknown : {"H264", "h263", "x264", ""}) {
        codec = -1;
        EXPECT_FALSE(CodecOfName(unknown, &codec)) << unknown;
        EXPECT_EQ(-1, codec) << "left alone";
    }
    EXPECT_STREQ("?", NameOfCodec(99));
    EXPECT_STREQ("?", EncoderNameOfCodec(99));
}

TEST(MediaNames, TheListsNameTheCodecsThenTheirEncoders) {
    EXPECT_EQ("h264, hevc, av1, vp9, ffv1", CodecNamesText());
    EXPECT_EQ("libx264, libx265, libsvtav1, libaom-av1, libvpx-vp9", EncoderNamesText());
    EXPECT_EQ("bgr0, rgb0, bgra, rgba, bgr24, rgb24, yuv420p, nv12", PixelLayoutNamesText());
}

TEST(MediaNames, EveryLayoutIsNamedBothWaysWithItsFrameBytes) {
    struct LayoutCase {
        const char* name;
        std::int32_t layout;
        std::size_t bytesOf4x2;
    };
    const LayoutCase layouts[] = {
        {"bgr0", FRAMEWRITER_PIXELS_BGRX, 32},    {"rgb0", FRAMEWRITER_PIXELS_RGBX, 32},
        {"bgra", FRAMEWRITER_PIXELS_BGRA, 32},    {"rgba", FRAMEWRITER_PIXELS_RGBA, 32},
        {"bgr24", FRAMEWRITER_PIXELS_BGR24, 24},  {"rgb24", FRAMEWRITER_PIXELS_RGB24, 24},
        {"yuv420p", FRAMEWRITER_PIXELS_I420, 12}, {"nv12", FRAMEWRITER_PIXELS_NV12, 12},
    };
    for (const LayoutCase& entry : layouts) {
        std::int32_t layout = -1;
        EXPECT_TRUE(PixelLayoutOfName(entry.name, &layout)) << entry.name;
        EXPECT_EQ(entry.layout, layout) << entry.name;
        EXPECT_STREQ(entry.name, NameOfPixelLayout(entry.layout));
        EXPECT_EQ(entry.bytesOf4x2, FrameBytesOf(entry.layout, 4, 2)) << entry.name;
    }
    std::int32_t layout = -1;
    EXPECT_FALSE(PixelLayoutOfName("yuv444p", &layout));
    EXPECT_EQ(-1, layout);
    EXPECT_STREQ("?", NameOfPixelLayout(99));
}

TEST(MediaNames, ChromaAndWebm) {
    std::int32_t chroma = -1;
    EXPECT_TRUE(ChromaOfName("444", &chroma));
    EXPECT_EQ(FRAMEWRITER_CHROMA_444, chroma);
    EXPECT_TRUE(ChromaOfName("420", &chroma));
    EXPECT_EQ(FRAMEWRITER_CHROMA_420, chroma);
    EXPECT_FALSE(ChromaOfName("422", &chroma));
    EXPECT_EQ(FRAMEWRITER_CHROMA_420, chroma) << "left alone";

    for (const char* webm : {"a.webm", "A.WEBM", "dir/x.WebM", ".webm"})
        EXPECT_TRUE(NamesWebmFile(webm)) << webm;
    for (const char* other : {"a.mkv", "webm", "a.webm.mp4", "a.webma", ""})
        EXPECT_FALSE(NamesWebmFile(other)) << other;
}

}  // namespace

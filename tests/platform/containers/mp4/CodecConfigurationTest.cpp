// The codec's configuration of a recording's index on its own, over boxes built byte by byte
// here: the configuration box found in the sample entry, and VP9's vpcC read back into the
// parameters the muxer writes it from, or refused when it names no pixel format. Every buffer
// is exactly as long as its bytes, so that a read past it shows under the address sanitizer.
#include "platform/compat/containers/mp4/CodecConfiguration.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace compattest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A box of `type` around `payload`, its size stated right.
Bytes MakeBox(const char* type, const Bytes& payload) {
    const std::uint32_t size = static_cast<std::uint32_t>(payload.size() + 8);
    Bytes box;
    box.reserve(size);
    for (int shift = 24; shift >= 0; shift -= 8)
        box.push_back(static_cast<std::uint8_t>(size >> shift));
    for (int i = 0; i < 4; ++i) box.push_back(static_cast<std::uint8_t>(type[i]));
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A vpcC of version 1: profile, level, bit depth, chroma subsampling, full-range flag,
// primaries, transfer, matrix, and `initialization` bytes of initialization data.
Bytes Vpcc(int profile, int level, int bitDepth, int chroma, int fullRange, int primaries,
           int transfer, int matrix, int version = 1, int initialization = 0) {
    Bytes fields = {static_cast<std::uint8_t>(version),
                    0,
                    0,
                    0,
                    static_cast<std::uint8_t>(profile),
                    static_cast<std::uint8_t>(level),
                    static_cast<std::uint8_t>(bitDepth << 4 | chroma << 1 | fullRange),
                    static_cast<std::uint8_t>(primaries),
                    static_cast<std::uint8_t>(transfer),
                    static_cast<std::uint8_t>(matrix),
                    0,
                    static_cast<std::uint8_t>(initialization)};
    fields.resize(fields.size() + static_cast<std::size_t>(initialization), 0);
    return MakeBox("vpcC", fields);
}

// An index of one track whose one sample entry, of `entryType`, holds `boxes` after the 78
// bytes of a visual sample entry's fields (`fieldBytes` of them here).
Bytes IndexWithSampleEntry(const char* entryType, const Bytes& boxes, std::size_t fieldBytes = 78) {
    const Bytes entry = MakeBox(entryType, Joined(Bytes(fieldBytes, 0), boxes));
    const Bytes stsd = MakeBox("stsd", Joined({0, 0, 0, 0, 0, 0, 0, 1}, entry));
    const Bytes stbl = MakeBox("stbl", stsd);
    const Bytes minf = MakeBox("minf", Joined(MakeBox("vmhd", Bytes(12, 0)), stbl));
    const Bytes mdia = MakeBox("mdia", Joined(MakeBox("mdhd", Bytes(24, 0)), minf));
    const Bytes trak = MakeBox("trak", Joined(MakeBox("tkhd", Bytes(84, 0)), mdia));
    return MakeBox("moov", Joined(MakeBox("mvhd", Bytes(100, 0)), trak));
}

TEST(CodecConfigurationBox, IsTheConfigurationBoxOfTheSampleEntry) {
    const Bytes vpcc = Vpcc(0, 10, 8, 1, 0, 6, 6, 6);
    const Bytes avcc = MakeBox("avcC", {1, 100, 0, 30, 0xFF, 0xE0, 0});
    const Bytes colr = MakeBox("colr", {'n', 'c', 'l', 'x', 0, 1, 0, 1, 0, 1, 0});
    const Bytes pasp = MakeBox("pasp", {0, 0, 0, 1, 0, 0, 0, 1});
    const struct {
        const char* name;
        Bytes moov;
        Bytes expected;
    } cases[] = {
        {"Vp9", IndexWithSampleEntry("vp09", Joined(vpcc, colr)), vpcc},
        {"AfterOtherBoxes", IndexWithSampleEntry("avc1", Joined(pasp, avcc)), avcc},
        {"NoConfigurationBox", IndexWithSampleEntry("avc1", Joined(colr, pasp)), {}},
        {"SampleEntryShorterThanItsFields", IndexWithSampleEntry("vp09", {}, 40), {}},
        {"BoxesThatDoNotAddUp",
         IndexWithSampleEntry("vp09", Bytes(vpcc.begin(), vpcc.end() - 1)),
         {}},
        {"NotAnIndex", MakeBox("free", vpcc), {}},
        {"Nothing", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compat::CodecConfigurationBox(c.moov), c.expected) << c.name;
    }
}

struct Vp9Case {
    const char* name;
    Bytes vpcc;
    AVPixelFormat format;  // AV_PIX_FMT_NONE: refused
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

TEST(Vp9Configuration, GivesTheParametersItIsWrittenFromOrIsRefused) {
    const Vp9Case cases[] = {
        {"Limited420", Vpcc(0, 10, 8, 1, 0, 6, 6, 6), AV_PIX_FMT_YUV420P, AVCHROMA_LOC_TOPLEFT,
         AVCOL_RANGE_MPEG},
        {"LeftSited420", Vpcc(0, 0, 8, 0, 0, 1, 1, 1), AV_PIX_FMT_YUV420P, AVCHROMA_LOC_LEFT,
         AVCOL_RANGE_MPEG},
        {"TenBitFullRange420", Vpcc(2, 0, 10, 1, 1, 9, 16, 9), AV_PIX_FMT_YUV420P10,
         AVCHROMA_LOC_TOPLEFT, AVCOL_RANGE_JPEG},
        {"TwelveBit422", Vpcc(3, 0, 12, 2, 0, 1, 1, 1), AV_PIX_FMT_YUV422P12,
         AVCHROMA_LOC_UNSPECIFIED, AVCOL_RANGE_MPEG},
        {"Yuv444", Vpcc(1, 10, 8, 3, 0, 6, 6, 6), AV_PIX_FMT_YUV444P, AVCHROMA_LOC_UNSPECIFIED,
         AVCOL_RANGE_MPEG},
        {"Gbr", Vpcc(1, 10, 8, 3, 1, 1, 13, 0), AV_PIX_FMT_GBRP, AVCHROMA_LOC_UNSPECIFIED,
         AVCOL_RANGE_JPEG},
        {"NineBits", Vpcc(0, 0, 9, 1, 0, 1, 1, 1), AV_PIX_FMT_NONE},
        {"NoSuchChroma", Vpcc(0, 0, 8, 5, 0, 1, 1, 1), AV_PIX_FMT_NONE},
        {"Gbr420", Vpcc(0, 0, 8, 1, 0, 1, 13, 0), AV_PIX_FMT_NONE},
        {"VersionZero", Vpcc(0, 0, 8, 1, 0, 1, 1, 1, 0), AV_PIX_FMT_NONE},
        {"InitializationData", Vpcc(0, 0, 8, 1, 0, 1, 1, 1, 1, 2), AV_PIX_FMT_NONE},
        {"CutShort", Bytes{0, 0, 0, 19, 'v', 'p', 'c', 'C', 1, 0, 0, 0, 0, 0, 0x82, 1, 1, 1, 0},
         AV_PIX_FMT_NONE},
        {"SizeBeyondTheBytes",
         Bytes{0, 0, 0, 21, 'v', 'p', 'c', 'C', 1, 0, 0, 0, 0, 0, 0x82, 1, 1, 1, 0, 0},
         AV_PIX_FMT_NONE},
        {"NotAVpcc", MakeBox("avcC", Bytes(12, 0)), AV_PIX_FMT_NONE},
        {"Nothing", {}, AV_PIX_FMT_NONE},
    };
    for (const Vp9Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        ASSERT_NE(parameters, nullptr);
        const bool taken = compat::SetVp9ParametersFromConfiguration(c.vpcc, parameters);
        EXPECT_EQ(taken, c.format != AV_PIX_FMT_NONE);
        if (taken) {
            const std::uint8_t* fields = c.vpcc.data() + 8;
            EXPECT_EQ(parameters->format, c.format);
            EXPECT_EQ(parameters->profile, fields[4]);
            EXPECT_EQ(parameters->level, fields[5]);
            EXPECT_EQ(parameters->chroma_location, c.chromaLocation);
            EXPECT_EQ(parameters->color_range, c.range);
            EXPECT_EQ(parameters->color_primaries, fields[7]);
            EXPECT_EQ(parameters->color_trc, fields[8]);
            EXPECT_EQ(parameters->color_space, fields[9]);
        } else {
            EXPECT_EQ(parameters->format, -1) << "a refused box changes nothing";
            EXPECT_EQ(parameters->color_range, AVCOL_RANGE_UNSPECIFIED);
        }
        avcodec_parameters_free(&parameters);
    }
}

}  // namespace
}  // namespace compattest

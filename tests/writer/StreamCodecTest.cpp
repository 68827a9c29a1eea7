// The stored stream's codec, chroma, lossless and speed against the recording fake: what the sink
// writer is told of the stream and the encoder for each, what Windows refuses before anything
// starts, and a system whose sink writer has no encoder for the stream.
#include "tests/writer/WriterTestSupport.h"
#include "writer/Writer.h"

#include <cstdio>
#include <functional>

namespace {

using Strings = std::vector<std::string>;

#if defined(_WIN32)
constexpr bool kWindows = true;
inline const wchar_t kWebmName[] = L"out.webm";
#else
constexpr bool kWindows = false;
inline const char16_t kWebmName[] = u"out.webm";
#endif

// The three functions' settings at 640 x 360 and 25 frames per second, changed by each case.
RecordingSettings Settings(const std::function<void(RecordingSettings&)>& change = {}) {
    RecordingSettings settings = RecordingSettings::ForThreeFunctions(640, 360, 25);
    if (change) change(settings);
    return settings;
}

// The stored stream's type of a default recording, as AddStream sees it.
const fake::AttributeValues kDefaultStreamType = {
    {"MF_MT_MAJOR_TYPE", "MFMediaType_Video"},
    {"MF_MT_SUBTYPE", "MFVideoFormat_H264"},
    {"MF_MT_AVG_BITRATE", "800000"},
    {"MF_MT_INTERLACE_MODE", "2"},
    {"MF_MT_FRAME_SIZE", "0x0000028000000168"},
    {"MF_MT_FRAME_RATE", "0x0000001900000001"},
    {"MF_MT_PIXEL_ASPECT_RATIO", "0x0000000100000001"},
};

// The default stream's type with some attributes changed or added.
fake::AttributeValues DefaultStreamTypeWith(const fake::AttributeValues& changes) {
    fake::AttributeValues type = kDefaultStreamType;
    for (const auto& [key, value] : changes) type[key] = value;
    return type;
}

// Every call logged so far (reference calls left out), with `from` put in place of `to`.
Strings CallTextsWith(const std::string& from, const std::string& to) {
    Strings texts = fake::Platform::Get().CallTexts();
    for (std::string& text : texts) {
        if (text == from) text = to;
    }
    return texts;
}

class StreamCodecTest : public FakePlatformTest {};

// ---- what each setting describes -------------------------------------------------------------

struct DescribedCase {
    const char* label;
    std::function<void(RecordingSettings&)> change;
    fake::AttributeValues streamType;          // as AddStream saw it
    fake::AttributeValues encodingParameters;  // as SetInputMediaType saw them; {} for none
};

// The codec API's settings a speed adds to a three-functions recording on Windows.
fake::AttributeValues EncoderAtBitRateWithQualityVsSpeed(const char* qualityVsSpeed) {
    return {{"CODECAPI_AVEncCommonRateControlMode", "0"},
            {"CODECAPI_AVEncCommonMeanBitRate", "800000"},
            {"CODECAPI_AVEncCommonQualityVsSpeed", qualityVsSpeed}};
}

std::vector<DescribedCase> DescribedCases() {
    std::vector<DescribedCase> cases = {
        {"H264", [](RecordingSettings& s) { s.codec = Codec::H264; }, kDefaultStreamType, {}},
        // The same stream in every other way: only the subtype differs.
        {"Hevc",
         [](RecordingSettings& s) { s.codec = Codec::Hevc; },
         DefaultStreamTypeWith({{"MF_MT_SUBTYPE", "FramewriterVideoFormat_HEVC"}}),
         {}},
    };
    if (kWindows) {
        // The speed reaches Media Foundation's encoder as the codec API's trade-off.
        cases.push_back({"H264AtSpeed1", [](RecordingSettings& s) { s.speed = 1; },
                         DefaultStreamTypeWith({{"FramewriterMT_EncodingSpeed", "1"}}),
                         EncoderAtBitRateWithQualityVsSpeed("0")});
        cases.push_back({"HevcAtSpeed9",
                         [](RecordingSettings& s) {
                             s.codec = Codec::Hevc;
                             s.speed = 9;
                         },
                         DefaultStreamTypeWith({{"MF_MT_SUBTYPE", "FramewriterVideoFormat_HEVC"},
                                                {"FramewriterMT_EncodingSpeed", "9"}}),
                         EncoderAtBitRateWithQualityVsSpeed("100")});
        cases.push_back({"HevcAtQuality70Speed5AndKeyFrames",
                         [](RecordingSettings& s) {
                             s.codec = Codec::Hevc;
                             s.rateControl = RateControl::ConstantQuality;
                             s.quality = 70;
                             s.keyFrameInterval = 12;
                             s.speed = 5;
                         },
                         DefaultStreamTypeWith({{"MF_MT_SUBTYPE", "FramewriterVideoFormat_HEVC"},
                                                {"FramewriterMT_EncodingSpeed", "5"}}),
                         {{"CODECAPI_AVEncCommonRateControlMode", "3"},
                          {"CODECAPI_AVEncCommonQuality", "70"},
                          {"CODECAPI_AVEncMPVGOPSize", "12"},
                          {"CODECAPI_AVEncCommonQualityVsSpeed", "50"}}});
    } else {
        // The Linux platform takes every codec, and the speed and the rest on the stream's type.
        cases.push_back({"H264AtSpeed1",
                         [](RecordingSettings& s) { s.speed = 1; },
                         DefaultStreamTypeWith({{"FramewriterMT_EncodingSpeed", "1"}}),
                         {}});
        cases.push_back({"Av1",
                         [](RecordingSettings& s) { s.codec = Codec::Av1; },
                         DefaultStreamTypeWith({{"MF_MT_SUBTYPE", "FramewriterVideoFormat_AV1"}}),
                         {}});
        cases.push_back({"Vp9LosslessAt444",
                         [](RecordingSettings& s) {
                             s.codec = Codec::Vp9;
                             s.chroma = Chroma::Yuv444;
                             s.lossless = 1;
                         },
                         DefaultStreamTypeWith({{"MF_MT_SUBTYPE", "FramewriterVideoFormat_VP90"},
                                                {"FramewriterMT_ChromaResolution", "444"},
                                                {"FramewriterMT_Lossless", "1"}}),
                         {}});
    }
    return cases;
}

class DescribedStream : public FakePlatformTest,
                        public ::testing::WithParamInterface<DescribedCase> {};

TEST_P(DescribedStream, IsWhatTheSinkWriterIsToldOfTheStreamAndTheEncoder) {
    const DescribedCase& c = GetParam();
    Writer writer(Settings(c.change), kFileName);
    ASSERT_EQ(writer.StartupResult(), S_OK);

    EXPECT_EQ(platform().StreamType(), c.streamType);
    EXPECT_EQ(platform().EncodingParameters(), c.encodingParameters);
    EXPECT_EQ(platform().CountCalls("MFCreateAttributes"), c.encodingParameters.empty() ? 0 : 1);
    // The input is the host's frames whatever the codec: the default recording's input type.
    EXPECT_EQ(platform().InputType().at("MF_MT_SUBTYPE"), "MFVideoFormat_RGB32");
    EXPECT_EQ(platform().InputType().size(), 6u);
    EXPECT_EQ(writer.CloseStream(), S_OK);
    EXPECT_EQ(Live(), Strings{}) << "the encoding parameters are released";
}

INSTANTIATE_TEST_SUITE_P(Settings, DescribedStream, ::testing::ValuesIn(DescribedCases()),
                         [](const ::testing::TestParamInfo<DescribedCase>& info) {
                             return std::string(info.param.label);
                         });

// A HEVC recording makes exactly the calls of a default one, the stored stream's subtype aside:
// no step is added, dropped or moved for the codec.
TEST_F(StreamCodecTest, AHevcRecordingMakesTheDefaultCallsButForTheSubtype) {
    const std::string h264 = "SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264)";
    const std::string hevc = "SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_HEVC)";
    Writer defaultWriter(Settings(), kFileName);
    ASSERT_EQ(defaultWriter.StartupResult(), S_OK);
    defaultWriter.CloseStream();
    const Strings defaultCalls = platform().CallTexts();

    platform().Reset();
    Writer hevcWriter(Settings([](RecordingSettings& s) { s.codec = Codec::Hevc; }), kFileName);
    ASSERT_EQ(hevcWriter.StartupResult(), S_OK);
    hevcWriter.CloseStream();
    const Strings hevcCalls = platform().CallTexts();
    EXPECT_EQ(std::count(hevcCalls.begin(), hevcCalls.end(), hevc), 1);
    EXPECT_EQ(std::count(hevcCalls.begin(), hevcCalls.end(), h264), 0);
    EXPECT_EQ(CallTextsWith(hevc, h264), defaultCalls);
}

// Each step of the speed's scale, as the codec API's trade-off on Windows; on Linux the stream's
// type carries the speed itself and the encoder is given nothing for it.
TEST_F(StreamCodecTest, EachSpeedIsItsOwnStepOfTheEncodersTradeOff) {
    const char* const kQualityVsSpeed[] = {"0", "13", "25", "38", "50", "63", "75", "88", "100"};
    for (std::int32_t speed = 1; speed <= 9; ++speed) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        platform().Reset();
        Writer writer(Settings([speed](RecordingSettings& s) { s.speed = speed; }), kFileName);
        ASSERT_EQ(writer.StartupResult(), S_OK);
        EXPECT_EQ(platform().StreamType().at("FramewriterMT_EncodingSpeed"), std::to_string(speed));
        if (kWindows) {
            EXPECT_EQ(platform().EncodingParameters(),
                      EncoderAtBitRateWithQualityVsSpeed(kQualityVsSpeed[speed - 1]));
        } else {
            EXPECT_EQ(platform().EncodingParameters(), fake::AttributeValues{});
        }
        writer.CloseStream();
    }
}

#if defined(_WIN32)
// A failing step of the speed's setting ends the start-up like any other, and releases the
// encoding parameters with the rest. (On Linux the encoder is given nothing for the speed.)
TEST_F(StreamCodecTest, AFailedSpeedSettingEndsTheStartUpAndReleasesEverything) {
    const HRESULT failure = MakeResult(0x80AB0007u);
    // The output type's bit rate, interlace mode and speed; the input type's interlace mode; the
    // encoder's rate control and bit rate; then the trade-off.
    platform().FailCall("SetUINT32", failure, 7);
    Writer writer(Settings([](RecordingSettings& s) { s.speed = 3; }), kFileName);
    EXPECT_EQ(writer.StartupResult(), failure);
    Strings failed;
    for (const fake::Call& call : platform().Calls()) {
        if (call.result == failure) failed.push_back(call.target + " " + call.Text());
    }
    EXPECT_EQ(failed, Strings{"Attributes#1 SetUINT32(CODECAPI_AVEncCommonQualityVsSpeed, 25)"});
    EXPECT_EQ(platform().CountCalls("SetInputMediaType"), 0);
    EXPECT_EQ(Live(), Strings{});
    writer.CloseStream();
}
#endif  // _WIN32

// ---- what Windows refuses before anything starts ---------------------------------------------

struct RefusedCase {
    const char* label;
    std::function<void(RecordingSettings&)> change;
    bool webmFile;
    HRESULT windowsResult;  // before any platform call
    const char* words;      // the start of the words of the refusal ("" for none)
};

const RefusedCase kRefusedCases[] = {
    {"Av1", [](RecordingSettings& s) { s.codec = Codec::Av1; }, false, MF_E_INVALIDMEDIATYPE,
     "codec 2 (AV1): on Windows "},
    {"Vp9", [](RecordingSettings& s) { s.codec = Codec::Vp9; }, false, MF_E_INVALIDMEDIATYPE,
     "codec 3 (VP9): on Windows "},
    {"Ffv1", [](RecordingSettings& s) { s.codec = Codec::Ffv1; }, false, MF_E_INVALIDMEDIATYPE,
     "codec 4 (FFV1): on Windows "},
    {"Av1InWebm", [](RecordingSettings& s) { s.codec = Codec::Av1; }, true, MF_E_INVALIDMEDIATYPE,
     "codec 2 (AV1): on Windows "},
    // A .webm file records VP9 unless told otherwise.
    {"TheDefaultCodecInWebm", [](RecordingSettings& s) { s.defaultCodecFollowsName = true; }, true,
     MF_E_INVALIDMEDIATYPE, "a .webm file holds VP9 or AV1"},
    {"Chroma444", [](RecordingSettings& s) { s.chroma = Chroma::Yuv444; }, false,
     MF_E_INVALIDMEDIATYPE, "chroma 1 (FRAMEWRITER_CHROMA_444): on Windows "},
    {"HevcAt444",
     [](RecordingSettings& s) {
         s.codec = Codec::Hevc;
         s.chroma = Chroma::Yuv444;
     },
     false, MF_E_INVALIDMEDIATYPE, "chroma 1 (FRAMEWRITER_CHROMA_444): on Windows "},
    {"Lossless", [](RecordingSettings& s) { s.lossless = 1; }, false, MF_E_INVALIDMEDIATYPE,
     "lossless 1: "},
    {"LosslessHevcOfI420",
     [](RecordingSettings& s) {
         s.codec = Codec::Hevc;
         s.pixelLayout = PixelLayout::I420;
         s.bottomUp = false;
         s.lossless = 1;
     },
     false, MF_E_INVALIDMEDIATYPE, "lossless 1: "},
    // Settings that exist nowhere are that on Windows too, whatever else they ask for.
    {"UnknownCodec", [](RecordingSettings& s) { s.codec = static_cast<Codec>(5); }, false,
     E_INVALIDARG, ""},
    {"Chroma444OfI420",
     [](RecordingSettings& s) {
         s.pixelLayout = PixelLayout::I420;
         s.chroma = Chroma::Yuv444;
     },
     false, E_INVALIDARG, ""},
    {"LosslessOf2", [](RecordingSettings& s) { s.lossless = 2; }, false, E_INVALIDARG, ""},
    {"Av1AtSpeed10",
     [](RecordingSettings& s) {
         s.codec = Codec::Av1;
         s.speed = 10;
     },
     false, E_INVALIDARG, ""},
};

class RefusedStream : public FakePlatformTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStream, IsRefusedOnWindowsBeforeAnyPlatformCall) {
    const RefusedCase& c = GetParam();
    const RecordingSettings settings = Settings(c.change);
    Writer writer(settings, c.webmFile ? kWebmName : kFileName);
    const bool refusedEverywhere = c.windowsResult == E_INVALIDARG;
    if (!kWindows && !refusedEverywhere) {
        // The Linux platform records them: the sink writer is told the stream.
        EXPECT_EQ(writer.StartupResult(), S_OK);
        EXPECT_EQ(settings.WhatThePlatformCannotRecord(settings.OutputSubtypeFor(c.webmFile)),
                  nullptr);
        writer.CloseStream();
        return;
    }
    EXPECT_EQ(writer.StartupResult(), c.windowsResult);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(platform().CallTexts(), Strings{});
    EXPECT_EQ(writer.CloseStream(), S_OK);
    EXPECT_EQ(platform().CallTexts(), Strings{}) << "closing undoes nothing that never started";

    // The words say which setting, and what Windows takes instead.
    const char* words = settings.WhatThePlatformCannotRecord(settings.OutputSubtypeFor(c.webmFile));
    if (refusedEverywhere) return;
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(std::string(words).rfind(c.words, 0), 0u) << words;
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedStream, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.label);
                         });

// What Windows records has no words of refusal: H.264 and HEVC, at any speed, of every layout
// it takes, in any container but .webm.
TEST_F(StreamCodecTest, WhatWindowsRecordsHasNoWordsOfRefusal) {
    for (const Codec codec : {Codec::H264, Codec::Hevc}) {
        for (const std::int32_t speed : {0, 1, 9}) {
            for (const PixelLayout layout :
                 {PixelLayout::Bgrx, PixelLayout::Bgr24, PixelLayout::Nv12}) {
                const RecordingSettings settings = Settings([=](RecordingSettings& s) {
                    s.codec = codec;
                    s.speed = speed;
                    s.pixelLayout = layout;
                });
                const GUID& subtype = settings.OutputSubtypeFor(false);
                EXPECT_EQ(settings.WhatThePlatformCannotRecord(subtype), nullptr);
                EXPECT_EQ(settings.CheckPlatformStream(subtype), S_OK);
            }
        }
    }
}

// ---- a system without the encoder --------------------------------------------------------------

// Media Foundation has a HEVC encoder only where the system has one installed: elsewhere the sink
// writer takes the stream and then finds nothing to encode it with. Its answer is the start-up's,
// nothing stays held, and H.264 still records on the same system.
TEST_F(StreamCodecTest, ASinkWritersRefusalOfHevcComesBackAsItsOwn) {
    platform().RemoveEncoderFor(FramewriterVideoFormat_HEVC, MF_E_TOPO_CODEC_NOT_FOUND);
    Writer hevc(Settings([](RecordingSettings& s) { s.codec = Codec::Hevc; }), kFileName);
    EXPECT_EQ(hevc.StartupResult(), MF_E_TOPO_CODEC_NOT_FOUND);
    EXPECT_FALSE(hevc.IsOpen());
    EXPECT_EQ(platform().StreamType().at("MF_MT_SUBTYPE"), "FramewriterVideoFormat_HEVC");
    EXPECT_EQ(NamesAfter("SetInputMediaType"), Strings{}) << "nothing but the clean-up's releases";
    EXPECT_EQ(platform().CountCalls("BeginWriting"), 0);
    EXPECT_EQ(Live(), Strings{});
    EXPECT_EQ(hevc.CloseStream(), S_OK);

    Writer h264(Settings(), kFileName);
    EXPECT_EQ(h264.StartupResult(), S_OK);
    EXPECT_EQ(h264.CloseStream(), S_OK);
}

#if defined(_WIN32)
// Media Foundation creates (and empties) the output file with the sink writer: a stream Windows
// does not record is refused before, so a file that is there keeps its bytes; and a HEVC stream
// the system has no encoder for leaves no file where there was none.
class CodecOutputFileTest : public OutputFileFixture {
protected:
    static constexpr wchar_t kOutput[] = L"framewriter-codec-output.mp4";

    CodecOutputFileTest() : OutputFileFixture(kOutput) {}
};

TEST_F(CodecOutputFileTest, ARefusedCodecLeavesAFileThatWasThereUntouched) {
    FILE* file = _wfopen(kOutput, L"wb");
    ASSERT_NE(file, nullptr);
    std::fputs("someone's video", file);
    std::fclose(file);
    for (const auto& change : std::vector<std::function<void(RecordingSettings&)>>{
             [](RecordingSettings& s) { s.codec = Codec::Av1; },
             [](RecordingSettings& s) { s.codec = Codec::Vp9; },
             [](RecordingSettings& s) { s.chroma = Chroma::Yuv444; },
             [](RecordingSettings& s) { s.lossless = 1; }}) {
        Writer writer(Settings(change), kOutput);
        EXPECT_EQ(writer.StartupResult(), MF_E_INVALIDMEDIATYPE);
        writer.CloseStream();
    }
    EXPECT_EQ(OutputBytes(), "someone's video");
}

TEST_F(CodecOutputFileTest, AHevcStreamWithoutAnEncoderLeavesNoNewFile) {
    platform().RemoveEncoderFor(FramewriterVideoFormat_HEVC, MF_E_TOPO_CODEC_NOT_FOUND);
    Writer writer(Settings([](RecordingSettings& s) { s.codec = Codec::Hevc; }), kOutput);
    EXPECT_EQ(writer.StartupResult(), MF_E_TOPO_CODEC_NOT_FOUND);
    EXPECT_EQ(Live(), Strings{});
    EXPECT_FALSE(OutputExists());
    writer.CloseStream();
}
#endif  // _WIN32

}  // namespace

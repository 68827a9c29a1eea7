// The recording fake's objects as COM objects (Windows only): what QueryInterface answers, and
// what becomes of a call to a method the fake does not model. The writer's own tests rely on
// both: a reference handed out by QueryInterface must be counted like any other, and a writer
// that starts using a method the fake only stubs must fail its tests.
#include "tests/writer/WriterTestSupport.h"

#include <functional>

namespace {

IUnknown* NewMediaType() {
    IMFMediaType* type = nullptr;
    return SUCCEEDED(MFCreateMediaType(&type)) ? type : nullptr;
}
IUnknown* NewBuffer() {
    IMFMediaBuffer* buffer = nullptr;
    return SUCCEEDED(MFCreateMemoryBuffer(16, &buffer)) ? buffer : nullptr;
}
IUnknown* NewSample() {
    IMFSample* sample = nullptr;
    return SUCCEEDED(MFCreateSample(&sample)) ? sample : nullptr;
}
IUnknown* NewSinkWriter() {
    IMFSinkWriter* writer = nullptr;
    return SUCCEEDED(MFCreateSinkWriterFromURL(kFileName, nullptr, nullptr, &writer)) ? writer
                                                                                      : nullptr;
}

struct InterfaceCase {
    const char* name;  // the object's name in the fake: "Buffer#1"
    IUnknown* (*create)();
    std::vector<IID> answered;  // besides IUnknown
    IID refused;
};

class QueryInterfaceTest : public FakePlatformTest,
                           public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(QueryInterfaceTest, OwnInterfacesAreAnsweredWithAReferenceAndOthersRefused) {
    const InterfaceCase& c = GetParam();
    IUnknown* object = c.create();
    ASSERT_NE(object, nullptr);

    std::vector<IID> answered = c.answered;
    answered.push_back(__uuidof(IUnknown));
    for (const IID& iid : answered) {
        void* found = nullptr;
        EXPECT_EQ(object->QueryInterface(iid, &found), S_OK) << fake::GuidName(iid);
        EXPECT_EQ(found, static_cast<void*>(object)) << fake::GuidName(iid);
        EXPECT_EQ(platform().ReferenceCount(c.name), 2) << fake::GuidName(iid);
        if (found != nullptr) static_cast<IUnknown*>(found)->Release();
    }

    void* refused = object;
    EXPECT_EQ(object->QueryInterface(c.refused, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(object->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
    EXPECT_EQ(platform().ReferenceCount(c.name), 1);

    object->Release();
    EXPECT_EQ(Live(), std::vector<std::string>{});
}

// Laid out by hand: an object's name and maker, then the interfaces it has and one it has not.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Objects, QueryInterfaceTest,
    ::testing::Values(
        InterfaceCase{"MediaType#1", NewMediaType,
                      {__uuidof(IMFMediaType), __uuidof(IMFAttributes)}, __uuidof(IMFSample)},
        InterfaceCase{"Buffer#1", NewBuffer, {__uuidof(IMFMediaBuffer)}, __uuidof(IMFAttributes)},
        InterfaceCase{"Sample#1", NewSample, {__uuidof(IMFSample), __uuidof(IMFAttributes)},
                      __uuidof(IMFMediaBuffer)},
        InterfaceCase{"SinkWriter#1", NewSinkWriter, {__uuidof(IMFSinkWriter)},
                      __uuidof(IMFMediaType)}),
    [](const ::testing::TestParamInfo<InterfaceCase>& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find('#'));
    });
// clang-format on

// A method of each kind of stub: an attribute method the media type does not model, one the
// sample (which models no attribute) leaves to the stubs, and methods of the interfaces' own.
struct UnmodelledCase {
    const char* label;
    std::function<HRESULT()> call;
    const char* violation;
};

class UnmodelledMethodTest : public FakePlatformTest,
                             public ::testing::WithParamInterface<UnmodelledCase> {};

TEST_P(UnmodelledMethodTest, AnswersNotImplementedAndIsRecordedAsAViolation) {
    EXPECT_EQ(GetParam().call(), E_NOTIMPL);
    EXPECT_EQ(platform().Violations(), std::vector<std::string>{GetParam().violation});
    EXPECT_EQ(platform().Calls().back().result, E_NOTIMPL);
    platform().Reset();  // the violation was the point
}

INSTANTIATE_TEST_SUITE_P(
    Methods, UnmodelledMethodTest,
    ::testing::Values(
        UnmodelledCase{"MediaTypeDouble",
                       [] {
                           auto* type = static_cast<IMFMediaType*>(NewMediaType());
                           return type->SetDouble(MF_MT_FRAME_RATE, 30.0);
                       },
                       "SetDouble on MediaType#1, a method the fake does not model"},
        UnmodelledCase{"MediaTypeMajorType",
                       [] {
                           GUID major = {};
                           return static_cast<IMFMediaType*>(NewMediaType())->GetMajorType(&major);
                       },
                       "GetMajorType on MediaType#1, a method the fake does not model"},
        UnmodelledCase{
            "SampleAttribute",
            [] { return static_cast<IMFSample*>(NewSample())->SetUINT32(MF_MT_AVG_BITRATE, 1); },
            "SetUINT32 on Sample#1, a method the fake does not model"},
        UnmodelledCase{"SampleFlags",
                       [] { return static_cast<IMFSample*>(NewSample())->SetSampleFlags(0); },
                       "SetSampleFlags on Sample#1, a method the fake does not model"},
        UnmodelledCase{"SinkWriterFlush",
                       [] { return static_cast<IMFSinkWriter*>(NewSinkWriter())->Flush(1); },
                       "Flush on SinkWriter#1, a method the fake does not model"}),
    [](const ::testing::TestParamInfo<UnmodelledCase>& info) { return info.param.label; });

}  // namespace

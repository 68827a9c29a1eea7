// The recording fake's operations and objects.
#include "tests/fakes/FakePlatform.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include "tests/fakes/WindowsInterfaceStubs.h"

// The system's interfaces and functions use the standard calling convention: the fake's
// overrides and definitions must say so to match the SDK's declarations.
#define FAKE_METHOD STDMETHODCALLTYPE
#define FAKE_API WINAPI
#else
#define FAKE_METHOD
#define FAKE_API
#endif

namespace fake {

namespace {

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

std::string Hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
    return text;
}

std::string PointerText(const void* pointer) { return pointer == nullptr ? "null" : "ptr"; }

std::string ObjectText(IUnknown* object) {
    if (object == nullptr) return "null";
    ObjectRecord* record = Platform::Get().Find(object);
    return record != nullptr ? record->name : "unknown";
}

#if defined(_WIN32)
// The SDK's interface with a stub for every method the fake does not model.
template <typename Interface>
using FakeBase = InterfaceStubs<Interface>;
#else
template <typename Interface>
using FakeBase = Interface;
#endif

// Reference counting and the call log shared by every fake object.
template <typename Interface>
class FakeObject : public FakeBase<Interface> {
public:
    std::string fakeName;

#if defined(_WIN32)
    // Answers for IUnknown and the object's own interfaces (adding a reference for the caller),
    // E_NOINTERFACE with a null *object for any other. Logged like the fake's other calls.
    HRESULT FAKE_METHOD QueryInterface(REFIID iid, void** object) override {
        HRESULT hr = S_OK;
        if (Enter("QueryInterface", GuidName(iid), &hr)) return hr;
        if (object == nullptr) return Answer(E_POINTER);
        if (iid == __uuidof(IUnknown) || FakeBase<Interface>::Implements(iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return Answer(E_NOINTERFACE);
    }
#endif

    ULONG FAKE_METHOD AddRef() override {
        LogReferenceCall("AddRef");
        ObjectRecord* record = Platform::Get().Find(this);
        if (record->referenceCount <= 0)
            Platform::Get().Violation("AddRef on released " + fakeName);
        return static_cast<ULONG>(++record->referenceCount);
    }

    ULONG FAKE_METHOD Release() override {
        LogReferenceCall("Release");
        ObjectRecord* record = Platform::Get().Find(this);
        if (record->referenceCount <= 0) {
            Platform::Get().Violation("Release on released " + fakeName);
            return 0;
        }
        if (--record->referenceCount == 0) OnDestroyed();
        return static_cast<ULONG>(record->referenceCount);
    }

protected:
    // AddRef and Release are logged with the object as their argument; they never fail.
    void LogReferenceCall(const char* name) {
        HRESULT ignored = S_OK;
        Platform::Get().Enter(name, fakeName, fakeName, &ignored);
    }
    // Logs the call on this object; true when it was chosen to fail (*result is then set).
    bool Enter(const std::string& name, const std::string& args, HRESULT* result) {
        ObjectRecord* record = Platform::Get().Find(this);
        if (record != nullptr && record->referenceCount <= 0) {
            Platform::Get().Violation(name + " on released " + fakeName);
        }
        return Platform::Get().Enter(name, fakeName, args, result);
    }
    virtual void OnDestroyed() {}
    // Records `hr` as the answer of the call being logged, and returns it.
    static HRESULT Answer(HRESULT hr) {
        Platform::Get().SetLastResult(hr);
        return hr;
    }

#if defined(_WIN32)
    HRESULT UnmodelledCall(const char* method) override {
        HRESULT ignored = S_OK;
        Enter(method, "", &ignored);
        Platform::Get().Violation(std::string(method) + " on " + fakeName +
                                  ", a method the fake does not model");
        return Answer(E_NOTIMPL);
    }
#endif
};

class FakeMediaType : public FakeObject<IMFMediaType> {
public:
    HRESULT FAKE_METHOD GetUINT32(REFGUID key, UINT32* pValue) override {
        HRESULT hr = S_OK;
        if (Enter("GetUINT32", GuidName(key), &hr)) return hr;
        auto found = values32.find(GuidName(key));
        if (found == values32.end()) return Answer(MF_E_ATTRIBUTENOTFOUND);
        *pValue = found->second;
        return S_OK;
    }
    HRESULT FAKE_METHOD GetUINT64(REFGUID key, UINT64* pValue) override {
        HRESULT hr = S_OK;
        if (Enter("GetUINT64", GuidName(key), &hr)) return hr;
        auto found = values64.find(GuidName(key));
        if (found == values64.end()) return Answer(MF_E_ATTRIBUTENOTFOUND);
        *pValue = found->second;
        return S_OK;
    }
    HRESULT FAKE_METHOD GetGUID(REFGUID key, GUID* pValue) override {
        HRESULT hr = S_OK;
        if (Enter("GetGUID", GuidName(key), &hr)) return hr;
        auto found = guids.find(GuidName(key));
        if (found == guids.end()) return Answer(MF_E_ATTRIBUTENOTFOUND);
        *pValue = found->second;
        return S_OK;
    }
    HRESULT FAKE_METHOD SetUINT32(REFGUID key, UINT32 value) override {
        HRESULT hr = S_OK;
        if (Enter("SetUINT32", GuidName(key) + ", " + std::to_string(value), &hr)) return hr;
        values32[GuidName(key)] = value;
        return S_OK;
    }
    HRESULT FAKE_METHOD SetUINT64(REFGUID key, UINT64 value) override {
        HRESULT hr = S_OK;
        if (Enter("SetUINT64", GuidName(key) + ", " + Hex64(value), &hr)) return hr;
        values64[GuidName(key)] = value;
        return S_OK;
    }
    HRESULT FAKE_METHOD SetGUID(REFGUID key, REFGUID value) override {
        HRESULT hr = S_OK;
        if (Enter("SetGUID", GuidName(key) + ", " + GuidName(value), &hr)) return hr;
        guids[GuidName(key)] = value;
        return S_OK;
    }

    // Every attribute set so far, by name, with its value as logged.
    AttributeValues Values() const {
        AttributeValues values;
        for (const auto& [key, value] : values32) values[key] = std::to_string(value);
        for (const auto& [key, value] : values64) values[key] = Hex64(value);
        for (const auto& [key, value] : guids) values[key] = GuidName(value);
        return values;
    }

private:
    std::map<std::string, UINT32> values32;
    std::map<std::string, UINT64> values64;
    std::map<std::string, GUID> guids;
};

class FakeBuffer : public FakeObject<IMFMediaBuffer> {
public:
    explicit FakeBuffer(DWORD maxLength) : memory(maxLength), maxLength(maxLength) {}

    HRESULT FAKE_METHOD Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                             DWORD* pcbCurrentLength) override {
        HRESULT hr = S_OK;
        if (Enter("Lock",
                  std::string("max=") + (pcbMaxLength ? "ptr" : "null") +
                      ", current=" + (pcbCurrentLength ? "ptr" : "null"),
                  &hr)) {
            return hr;
        }
        ++lockCount;
        *ppbBuffer = memory.data();
        if (pcbMaxLength) *pcbMaxLength = maxLength;
        if (pcbCurrentLength) *pcbCurrentLength = currentLength;
        return S_OK;
    }
    HRESULT FAKE_METHOD Unlock() override {
        HRESULT hr = S_OK;
        // A failure chosen for Unlock still unlocks: only its answer is the failure.
        const bool chosenToFail = Enter("Unlock", "", &hr);
        if (lockCount > 0) {
            --lockCount;
        } else if (!chosenToFail) {
            // The real platform answers a failure for an Unlock without Lock; the writer ignores
            // it.
            hr = E_UNEXPECTED;
            Platform::Get().SetLastResult(hr);
        }
        return hr;
    }
    HRESULT FAKE_METHOD GetCurrentLength(DWORD* pcbCurrentLength) override {
        HRESULT hr = S_OK;
        if (Enter("GetCurrentLength", "", &hr)) return hr;
        *pcbCurrentLength = currentLength;
        return S_OK;
    }
    HRESULT FAKE_METHOD SetCurrentLength(DWORD cbCurrentLength) override {
        HRESULT hr = S_OK;
        if (Enter("SetCurrentLength", std::to_string(cbCurrentLength), &hr)) return hr;
        if (cbCurrentLength > maxLength) {
            Platform::Get().SetLastResult(E_INVALIDARG);
            return E_INVALIDARG;
        }
        currentLength = cbCurrentLength;
        return S_OK;
    }
    HRESULT FAKE_METHOD GetMaxLength(DWORD* pcbMaxLength) override {
        HRESULT hr = S_OK;
        if (Enter("GetMaxLength", "", &hr)) return hr;
        *pcbMaxLength = maxLength;
        return S_OK;
    }

    std::vector<std::uint8_t> memory;
    DWORD maxLength;
    DWORD currentLength = 0;
    int lockCount = 0;

protected:
    void OnDestroyed() override {
        if (lockCount != 0) Platform::Get().Violation(fakeName + " released while locked");
    }
};

class FakeSample : public FakeObject<IMFSample> {
public:
    HRESULT FAKE_METHOD GetSampleTime(LONGLONG* phnsSampleTime) override {
        HRESULT hr = S_OK;
        if (Enter("GetSampleTime", "", &hr)) return hr;
        *phnsSampleTime = sampleTime;
        return S_OK;
    }
    HRESULT FAKE_METHOD SetSampleTime(LONGLONG hnsSampleTime) override {
        HRESULT hr = S_OK;
        if (Enter("SetSampleTime", std::to_string(hnsSampleTime), &hr)) return hr;
        sampleTime = hnsSampleTime;
        return S_OK;
    }
    HRESULT FAKE_METHOD GetSampleDuration(LONGLONG* phnsSampleDuration) override {
        HRESULT hr = S_OK;
        if (Enter("GetSampleDuration", "", &hr)) return hr;
        *phnsSampleDuration = sampleDuration;
        return S_OK;
    }
    HRESULT FAKE_METHOD SetSampleDuration(LONGLONG hnsSampleDuration) override {
        HRESULT hr = S_OK;
        if (Enter("SetSampleDuration", std::to_string(hnsSampleDuration), &hr)) return hr;
        sampleDuration = hnsSampleDuration;
        return S_OK;
    }
    HRESULT FAKE_METHOD GetBufferCount(DWORD* pdwBufferCount) override {
        HRESULT hr = S_OK;
        if (Enter("GetBufferCount", "", &hr)) return hr;
        *pdwBufferCount = static_cast<DWORD>(buffers.size());
        return S_OK;
    }
    HRESULT FAKE_METHOD GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
        HRESULT hr = S_OK;
        if (Enter("GetBufferByIndex", std::to_string(dwIndex), &hr)) return hr;
        if (dwIndex >= buffers.size()) return E_INVALIDARG;
        *ppBuffer = buffers[dwIndex];
        (*ppBuffer)->AddRef();
        return S_OK;
    }
    HRESULT FAKE_METHOD AddBuffer(IMFMediaBuffer* pBuffer) override {
        HRESULT hr = S_OK;
        if (Enter("AddBuffer", ObjectText(pBuffer), &hr)) return hr;
        pBuffer->AddRef();  // the sample holds the buffer until it is destroyed
        buffers.push_back(static_cast<FakeBuffer*>(pBuffer));
        return S_OK;
    }

    LONGLONG sampleTime = 0;
    LONGLONG sampleDuration = 0;
    std::vector<FakeBuffer*> buffers;

protected:
    void OnDestroyed() override {
        for (FakeBuffer* buffer : buffers) buffer->Release();
        buffers.clear();
    }
};

class FakeSinkWriter : public FakeObject<IMFSinkWriter> {
public:
    HRESULT FAKE_METHOD AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) override {
        HRESULT hr = S_OK;
        const bool chosenToFail = Enter("AddStream", ObjectText(pTargetMediaType), &hr);
        if (pTargetMediaType != nullptr) {
            Platform::Get().KeepStreamType(static_cast<FakeMediaType*>(pTargetMediaType)->Values());
        }
        if (chosenToFail) return hr;
        *pdwStreamIndex = nextStreamIndex++;
        return S_OK;
    }
    HRESULT FAKE_METHOD SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                          IMFAttributes* pEncodingParameters) override {
        HRESULT hr = S_OK;
        const bool chosenToFail =
            Enter("SetInputMediaType",
                  std::to_string(dwStreamIndex) + ", " + ObjectText(pInputMediaType) + ", " +
                      ObjectText(pEncodingParameters),
                  &hr);
        Platform& platform = Platform::Get();
        const AttributeValues encoding =
            pEncodingParameters != nullptr
                ? static_cast<FakeMediaType*>(pEncodingParameters)->Values()
                : AttributeValues{};
        platform.KeepInputTypes(pInputMediaType != nullptr
                                    ? static_cast<FakeMediaType*>(pInputMediaType)->Values()
                                    : AttributeValues{},
                                encoding);
        CheckEncoderSettings(encoding);
        if (chosenToFail) return hr;
        return Answer(platform.EncoderAnswerFor(platform.StreamType()));
    }
    HRESULT FAKE_METHOD BeginWriting() override {
        HRESULT hr = S_OK;
        if (Enter("BeginWriting", "", &hr)) return hr;
        return S_OK;
    }
    HRESULT FAKE_METHOD WriteSample(DWORD dwStreamIndex, IMFSample* pSample) override {
        HRESULT hr = S_OK;
        if (Enter("WriteSample", std::to_string(dwStreamIndex) + ", " + ObjectText(pSample), &hr)) {
            return hr;
        }
        auto* sample = static_cast<FakeSample*>(pSample);
        WrittenSample written{dwStreamIndex,
                              sample->sampleTime,
                              sample->sampleDuration,
                              static_cast<DWORD>(sample->buffers.size()),
                              0,
                              0,
                              {}};
        if (!sample->buffers.empty()) {
            FakeBuffer* buffer = sample->buffers.front();
            written.currentLength = buffer->currentLength;
            written.maxLength = buffer->maxLength;
            written.bytes.assign(buffer->memory.begin(),
                                 buffer->memory.begin() + buffer->currentLength);
        }
        Platform::Get().RecordSample(std::move(written));
        return S_OK;
    }
    HRESULT FAKE_METHOD Finalize() override {
        HRESULT hr = S_OK;
        if (Enter("Finalize", "", &hr)) return hr;
        return S_OK;
    }

    // The codec API's properties in their documented ranges: a value beyond one is a fault of
    // the writer, which a real encoder might refuse or quietly clamp.
    static void CheckEncoderSettings(const AttributeValues& encoding) {
        static const char* const kPercentages[] = {"CODECAPI_AVEncCommonQuality",
                                                   "CODECAPI_AVEncCommonQualityVsSpeed"};
        for (const char* key : kPercentages) {
            auto found = encoding.find(key);
            if (found != encoding.end() && std::stoul(found->second) > 100) {
                Platform::Get().Violation(std::string(key) + " " + found->second + ": 0 to 100");
            }
        }
    }

#if defined(_WIN32)
    ~FakeSinkWriter() { CloseFile(); }

    // The output file, open for writing from the sink writer's creation to its destruction.
    HANDLE file = INVALID_HANDLE_VALUE;

protected:
    void OnDestroyed() override { CloseFile(); }

private:
    void CloseFile() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
#else
private:
#endif
    // The first stream is numbered 1, so that a writer passing a stale 0 is caught.
    DWORD nextStreamIndex = 1;
};

// Only the calls of free functions go through here.
bool EnterFunction(const std::string& name, const std::string& args, HRESULT* result) {
    return Platform::Get().Enter(name, "", args, result);
}

}  // namespace

std::string Call::Text() const { return name + "(" + args + ")"; }

Platform& Platform::Get() {
    static Platform platform;
    return platform;
}

void Platform::Reset() {
    calls.clear();
    failures.clear();
    callCounts.clear();
    objects.clear();
    kindCounts.clear();
    samples.clear();
    violations.clear();
    streamType.clear();
    inputType.clear();
    encodingParameters.clear();
    removedEncoders.clear();
    forcedFrameDuration = 0;
    hasForcedFrameDuration = false;
#if defined(_WIN32)
    createsFiles = false;
#endif
}

void Platform::RemoveEncoderFor(const GUID& subtype, HRESULT answer) {
    removedEncoders[GuidName(subtype)] = answer;
}

HRESULT Platform::EncoderAnswerFor(const AttributeValues& streamTypeValues) const {
    auto subtype = streamTypeValues.find("MF_MT_SUBTYPE");
    if (subtype == streamTypeValues.end()) return S_OK;
    auto removed = removedEncoders.find(subtype->second);
    return removed != removedEncoders.end() ? removed->second : S_OK;
}

void Platform::FailCall(const std::string& name, HRESULT result, int occurrence) {
    failures[name][occurrence] = result;
}

bool Platform::Enter(const std::string& name, const std::string& target, const std::string& args,
                     HRESULT* result) {
    const int occurrence = ++callCounts[name];
    calls.push_back(Call{name, target, args, S_OK});
    auto chosen = failures.find(name);
    if (chosen == failures.end()) return false;
    auto byOccurrence = chosen->second.find(occurrence);
    if (byOccurrence == chosen->second.end()) byOccurrence = chosen->second.find(0);
    if (byOccurrence == chosen->second.end()) return false;
    *result = byOccurrence->second;
    calls.back().result = *result;
    return true;
}

void Platform::SetLastResult(HRESULT result) {
    if (!calls.empty()) calls.back().result = result;
}

ObjectRecord* Platform::Find(const IUnknown* object) {
    for (ObjectRecord& record : objects) {
        if (record.object.get() == object) return &record;
    }
    return nullptr;
}

namespace {
bool IsReferenceCall(const Call& call) { return call.name == "AddRef" || call.name == "Release"; }
}  // namespace

std::vector<std::string> Platform::CallTexts(bool withReferenceCalls) const {
    std::vector<std::string> texts;
    for (const Call& call : calls) {
        if (withReferenceCalls || !IsReferenceCall(call)) texts.push_back(call.Text());
    }
    return texts;
}

std::vector<std::string> Platform::CallNames(bool withReferenceCalls) const {
    std::vector<std::string> names;
    for (const Call& call : calls) {
        if (withReferenceCalls || !IsReferenceCall(call)) names.push_back(call.name);
    }
    return names;
}

int Platform::CountCalls(const std::string& name) const {
    int count = 0;
    for (const Call& call : calls) count += call.name == name ? 1 : 0;
    return count;
}

std::vector<std::string> Platform::LiveObjects() const {
    std::vector<std::string> live;
    for (const ObjectRecord& record : objects) {
        if (record.referenceCount != 0) live.push_back(record.name);
    }
    return live;
}

long Platform::ReferenceCount(const std::string& objectName) const {
    for (const ObjectRecord& record : objects) {
        if (record.name == objectName) return record.referenceCount;
    }
    return -1;
}

std::string GuidName(const GUID& guid) {
    static const std::pair<GUID, const char*> names[] = {
        {MF_MT_MAJOR_TYPE, "MF_MT_MAJOR_TYPE"},
        {MF_MT_SUBTYPE, "MF_MT_SUBTYPE"},
        {MF_MT_AVG_BITRATE, "MF_MT_AVG_BITRATE"},
        {MF_MT_INTERLACE_MODE, "MF_MT_INTERLACE_MODE"},
        {MF_MT_FRAME_SIZE, "MF_MT_FRAME_SIZE"},
        {MF_MT_FRAME_RATE, "MF_MT_FRAME_RATE"},
        {MF_MT_PIXEL_ASPECT_RATIO, "MF_MT_PIXEL_ASPECT_RATIO"},
        {MF_MT_DEFAULT_STRIDE, "MF_MT_DEFAULT_STRIDE"},
        {MFMediaType_Video, "MFMediaType_Video"},
        {MFVideoFormat_H264, "MFVideoFormat_H264"},
        {MFVideoFormat_RGB32, "MFVideoFormat_RGB32"},
        {MFVideoFormat_ARGB32, "MFVideoFormat_ARGB32"},
        {MFVideoFormat_RGB24, "MFVideoFormat_RGB24"},
        {MFVideoFormat_I420, "MFVideoFormat_I420"},
        {MFVideoFormat_NV12, "MFVideoFormat_NV12"},
        {FramewriterVideoFormat_XBGR32, "FramewriterVideoFormat_XBGR32"},
        {FramewriterVideoFormat_ABGR32, "FramewriterVideoFormat_ABGR32"},
        {FramewriterVideoFormat_RGB24RedFirst, "FramewriterVideoFormat_RGB24RedFirst"},
        {FramewriterVideoFormat_HEVC, "FramewriterVideoFormat_HEVC"},
        {FramewriterVideoFormat_AV1, "FramewriterVideoFormat_AV1"},
        {FramewriterVideoFormat_VP90, "FramewriterVideoFormat_VP90"},
        {FramewriterVideoFormat_FFV1, "FramewriterVideoFormat_FFV1"},
        {FramewriterMT_ChromaResolution, "FramewriterMT_ChromaResolution"},
        {FramewriterMT_Lossless, "FramewriterMT_Lossless"},
        {FramewriterMT_EncodingSpeed, "FramewriterMT_EncodingSpeed"},
        {CODECAPI_AVEncCommonQualityVsSpeed, "CODECAPI_AVEncCommonQualityVsSpeed"},
        {CODECAPI_AVEncCommonRateControlMode, "CODECAPI_AVEncCommonRateControlMode"},
        {CODECAPI_AVEncCommonMeanBitRate, "CODECAPI_AVEncCommonMeanBitRate"},
        {CODECAPI_AVEncCommonQuality, "CODECAPI_AVEncCommonQuality"},
        {CODECAPI_AVEncMPVGOPSize, "CODECAPI_AVEncMPVGOPSize"},
    };
    for (const auto& entry : names) {
        if (entry.first == guid) return entry.second;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%08" PRIx32 "-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<std::uint32_t>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string ResultText(HRESULT result) { return Hex32(static_cast<std::uint32_t>(result)); }

}  // namespace fake

// ---- the platform's free functions ---------------------------------------------------------

using fake::EnterFunction;
using fake::Platform;

HRESULT FAKE_API CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    HRESULT hr = S_OK;
    if (EnterFunction("CoInitializeEx",
                      fake::PointerText(pvReserved) + ", " + std::to_string(dwCoInit), &hr)) {
        return hr;
    }
    return S_OK;
}

void FAKE_API CoUninitialize() {
    HRESULT ignored = S_OK;
    EnterFunction("CoUninitialize", "", &ignored);
}

HRESULT FAKE_API MFStartup(ULONG Version, DWORD dwFlags) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFStartup", fake::Hex32(Version) + ", " + std::to_string(dwFlags), &hr))
        return hr;
    return S_OK;
}

HRESULT FAKE_API MFShutdown() {
    HRESULT hr = S_OK;
    if (EnterFunction("MFShutdown", "", &hr)) return hr;
    return S_OK;
}

namespace {
std::string NameText(LPCWSTR name) {
    if (name == nullptr) return "null";
    std::string text = "\"";
    for (; *name != 0; ++name) {
        text += *name < 0x80 ? static_cast<char>(*name) : '?';
    }
    return text + "\"";
}
}  // namespace

HRESULT FAKE_API MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream,
                                           IMFAttributes* pAttributes,
                                           IMFSinkWriter** ppSinkWriter) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFCreateSinkWriterFromURL",
                      NameText(pwszOutputURL) + ", " + fake::PointerText(pByteStream) + ", " +
                          fake::ObjectText(pAttributes),
                      &hr)) {
        return hr;
    }
    auto sinkWriter = std::make_shared<fake::FakeSinkWriter>();
#if defined(_WIN32)
    if (Platform::Get().createsFiles) {
        // Shared for reading only, as the platform opens it: removing it while open fails.
        sinkWriter->file = CreateFileW(pwszOutputURL, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (sinkWriter->file == INVALID_HANDLE_VALUE) {
            hr = HRESULT_FROM_WIN32(GetLastError());
            Platform::Get().SetLastResult(hr);
            return hr;
        }
    }
#endif
    *ppSinkWriter = Platform::Get().Track("SinkWriter", std::move(sinkWriter));
    return S_OK;
}

HRESULT FAKE_API MFCreateMediaType(IMFMediaType** ppMFType) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFCreateMediaType", "", &hr)) return hr;
    *ppMFType = Platform::Get().Track("MediaType", std::make_shared<fake::FakeMediaType>());
    return S_OK;
}

// An attribute store is a media type without a stream to describe: the same object.
HRESULT FAKE_API MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFCreateAttributes", std::to_string(cInitialSize), &hr)) return hr;
    *ppMFAttributes = Platform::Get().Track("Attributes", std::make_shared<fake::FakeMediaType>());
    return S_OK;
}

HRESULT FAKE_API MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFCreateMemoryBuffer", std::to_string(cbMaxLength), &hr)) return hr;
    *ppBuffer = Platform::Get().Track("Buffer", std::make_shared<fake::FakeBuffer>(cbMaxLength));
    return S_OK;
}

HRESULT FAKE_API MFCreateSample(IMFSample** ppIMFSample) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFCreateSample", "", &hr)) return hr;
    *ppIMFSample = Platform::Get().Track("Sample", std::make_shared<fake::FakeSample>());
    return S_OK;
}

HRESULT FAKE_API MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride,
                             DWORD dwWidthInBytes, DWORD dwLines) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFCopyImage",
                      fake::PointerText(pDest) + ", " + std::to_string(lDestStride) + ", " +
                          fake::PointerText(pSrc) + ", " + std::to_string(lSrcStride) + ", " +
                          std::to_string(dwWidthInBytes) + ", " + std::to_string(dwLines),
                      &hr)) {
        return hr;
    }
    for (DWORD line = 0; line < dwLines; ++line) {
        std::memcpy(pDest + static_cast<std::ptrdiff_t>(line) * lDestStride,
                    pSrc + static_cast<std::ptrdiff_t>(line) * lSrcStride, dwWidthInBytes);
    }
    return S_OK;
}

HRESULT FAKE_API MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator,
                                                  UINT64* punAverageTimePerFrame) {
    HRESULT hr = S_OK;
    if (EnterFunction("MFFrameRateToAverageTimePerFrame",
                      std::to_string(unNumerator) + ", " + std::to_string(unDenominator), &hr)) {
        return hr;
    }
    Platform& platform = Platform::Get();
    if (platform.hasForcedFrameDuration) {
        *punAverageTimePerFrame = platform.forcedFrameDuration;
    } else if (unNumerator == 0) {
        *punAverageTimePerFrame = 0;
    } else {
        *punAverageTimePerFrame = (10000000ull * unDenominator + unNumerator / 2) / unNumerator;
    }
    return S_OK;
}

// A recording fake of the media platform, for the writer's tests.
//
// It implements every operation of platform/MediaPlatform.h. Each call is logged with its
// arguments; any call can be made to fail with a chosen result; every object it creates is
// tracked with its reference count. Released objects are kept until Reset(), so that a call on
// an object whose count reached zero is recorded as a violation instead of touching freed memory.
//
// Built for Windows, the same fake implements the SDK's declarations instead: its objects are
// the system's COM interfaces (WindowsInterfaceStubs.h for the methods it does not model), its
// functions have the system's calling convention, and it stands in for ole32's imports
// (ComImportSlots.cpp), so that the writer, compiled exactly as for the DLL, is tested as a
// 32-bit Windows program.
#ifndef FRAMEWRITER_TESTS_FAKES_FAKEPLATFORM_H
#define FRAMEWRITER_TESTS_FAKES_FAKEPLATFORM_H

#include "platform/MediaPlatform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
// A result code from its unsigned bit pattern, as the platform documents it; the SDK has no such
// helper, our own declarations elsewhere have this one.
constexpr HRESULT MakeResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
#endif

namespace fake {

// One logged call: "SetUINT64(MF_MT_FRAME_SIZE, 0x0000000400000002)" on "MediaType#2".
struct Call {
    std::string name;    // the operation, e.g. "SetUINT64"
    std::string target;  // the object it was called on ("" for free functions)
    std::string args;    // the arguments, formatted
    HRESULT result;      // what the fake answered

    std::string Text() const;  // "name(args)", as tests compare it
};

// A sample that reached WriteSample, as it was then.
struct WrittenSample {
    DWORD streamIndex;
    LONGLONG sampleTime;      // 100-ns units
    LONGLONG sampleDuration;  // 100-ns units
    DWORD bufferCount;
    DWORD currentLength;
    DWORD maxLength;
    std::vector<std::uint8_t> bytes;  // the first buffer's current bytes
};

// A media type or an attribute store as it was when the sink writer was given it: each
// attribute by its name (GuidName) with its value as its Set call logged it ("800000",
// "0x0000028000000168", "MFVideoFormat_H264").
using AttributeValues = std::map<std::string, std::string>;

struct ObjectRecord {
    std::string name;  // "SinkWriter#1"
    long referenceCount;
    std::shared_ptr<IUnknown> object;  // kept alive until Reset
};

class Platform {
public:
    static Platform& Get();

    // Forgets every call, failure, object and sample.
    void Reset();

    // The `occurrence`-th call (counting from 1) of `name` answers `result` and does nothing
    // else. With occurrence 0 every call of `name` fails.
    void FailCall(const std::string& name, HRESULT result, int occurrence = 1);

    // From now on (until Reset) SetInputMediaType answers `answer` for a stream whose type (as
    // given to AddStream) has the subtype `subtype`: a system without that encoder, whose sink
    // writer accepts the stream but finds nothing to encode it with.
    void RemoveEncoderFor(const GUID& subtype, HRESULT answer);

    // The value MFFrameRateToAverageTimePerFrame writes (it computes it when not set).
    void SetFrameDuration(UINT64 duration) {
        forcedFrameDuration = duration;
        hasForcedFrameDuration = true;
    }

#if defined(_WIN32)
    // From now on (until Reset) MFCreateSinkWriterFromURL creates the named file, truncating one
    // that is there, and keeps it open until the sink writer is destroyed, as Media Foundation
    // does; a name it cannot create fails with the system's error.
    void CreateFilesWithSinkWriters() { createsFiles = true; }
    bool createsFiles = false;
#endif

    const std::vector<Call>& Calls() const { return calls; }
    // "name(args)" of every call, in order; AddRef and Release ("Release(Sample#1)") only when
    // asked for.
    std::vector<std::string> CallTexts(bool withReferenceCalls = false) const;
    std::vector<std::string> CallNames(bool withReferenceCalls = false) const;
    int CountCalls(const std::string& name) const;
    const std::vector<WrittenSample>& WrittenSamples() const { return samples; }
    // What the last sink writer was told of its stream: the type given to AddStream, then the
    // input type and the encoding parameters given to SetInputMediaType (empty when none were
    // given, or the call was not reached). Kept also when the call was chosen to fail.
    const AttributeValues& StreamType() const { return streamType; }
    const AttributeValues& InputType() const { return inputType; }
    const AttributeValues& EncodingParameters() const { return encodingParameters; }
    void KeepStreamType(AttributeValues values) { streamType = std::move(values); }
    void KeepInputTypes(AttributeValues input, AttributeValues encoding) {
        inputType = std::move(input);
        encodingParameters = std::move(encoding);
    }
    // The answer of SetInputMediaType for a stream of this type: S_OK unless its subtype's
    // encoder was removed.
    HRESULT EncoderAnswerFor(const AttributeValues& streamTypeValues) const;

    // Objects created so far, and those whose reference count has not come back to zero.
    const std::vector<ObjectRecord>& Objects() const { return objects; }
    std::vector<std::string> LiveObjects() const;
    long ReferenceCount(const std::string& objectName) const;
    // Calls on released objects, releases below zero, unbalanced Unlock: should stay empty.
    const std::vector<std::string>& Violations() const { return violations; }

    // ---- used by the fake's operations and objects -------------------------------------------
    // Logs a call and tells whether it was chosen to fail (then *result holds the failure).
    bool Enter(const std::string& name, const std::string& target, const std::string& args,
               HRESULT* result);
    void SetLastResult(HRESULT result);
    template <typename Object>
    Object* Track(const std::string& kind, std::shared_ptr<Object> object);
    ObjectRecord* Find(const IUnknown* object);
    void Violation(const std::string& what) { violations.push_back(what); }
    void RecordSample(WrittenSample sample) { samples.push_back(std::move(sample)); }

    UINT64 forcedFrameDuration = 0;
    bool hasForcedFrameDuration = false;

private:
    std::vector<Call> calls;
    std::map<std::string, std::map<int, HRESULT>> failures;  // name -> occurrence -> result
    std::map<std::string, int> callCounts;
    std::vector<ObjectRecord> objects;
    std::map<std::string, int> kindCounts;
    std::vector<WrittenSample> samples;
    std::vector<std::string> violations;
    AttributeValues streamType, inputType, encodingParameters;
    std::map<std::string, HRESULT> removedEncoders;  // subtype's GuidName -> answer
};

template <typename Object>
Object* Platform::Track(const std::string& kind, std::shared_ptr<Object> object) {
    const std::string name = kind + "#" + std::to_string(++kindCounts[kind]);
    object->fakeName = name;
    Object* raw = object.get();
    objects.push_back(ObjectRecord{name, 1, std::move(object)});
    return raw;
}

// A GUID by its platform name where it has one ("MF_MT_FRAME_SIZE"), else in hex.
std::string GuidName(const GUID& guid);
// A result code as 0x%08X.
std::string ResultText(HRESULT result);

}  // namespace fake

#endif  // FRAMEWRITER_TESTS_FAKES_FAKEPLATFORM_H

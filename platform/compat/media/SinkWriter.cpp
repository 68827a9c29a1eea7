// The sink writer and MFCreateSinkWriterFromURL.
#include "platform/compat/media/SinkWriter.h"

#include "common/FailureWords.h"

#include "platform/compat/containers/ContainerChoice.h"
#include "platform/compat/encoding/ColourConversion.h"
#include "platform/compat/files/Utf16Name.h"
#include "platform/compat/media/BufferPool.h"
#include "platform/compat/media/PlatformStartup.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace compat {

namespace {

// The stream's only index.
constexpr DWORD kStreamIndex = 0;

// The latest sample time taken, 100-ns units (some 14,600 years): times and durations up to it
// add up without overflow.
constexpr LONGLONG kLatestSampleTime = LONGLONG{1} << 62;

// Frames waiting for the encoding thread: enough to ride out the encoder's uneven pace (a key
// frame, a scene change) while bounding memory; large frames are bounded by bytes instead.
constexpr QueueLimits kQueueLimits{6, 96u * 1024u * 1024u};
// Every queued sample's memory goes back to the buffer pool for the frames that follow.
static_assert(kQueueLimits.maxSamples < kMaxKeptBufferBlocks &&
                  kQueueLimits.maxBytes < kMaxKeptBufferBytes,
              "the buffer pool keeps the memory of a full queue");

bool IsYuvLayout(FrameLayout layout) {
    return layout == FrameLayout::I420 || layout == FrameLayout::Nv12;
}

// The layout the frames of `input` are converted to for the stream `encoded`.
FrameLayout ConvertedLayout(const VideoFormat& encoded, FrameLayout input) {
    if (IsYuvLayout(input)) return FrameLayout::I420;
    if (encoded.lossless) return FrameLayout::Bgrx;
    return encoded.fullChroma ? FrameLayout::I444 : FrameLayout::I420;
}

}  // namespace

HRESULT SinkWriter::Create(const std::string& utf8Path, const char* muxerName,
                           SinkWriter** ppWriter) {
    *ppWriter = nullptr;
    std::unique_ptr<EncodingPipeline> pipeline(new (std::nothrow) EncodingPipeline());
    if (pipeline == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = pipeline->CreateOutput(utf8Path, muxerName);
    if (FAILED(hr)) return hr;
    *ppWriter = new (std::nothrow) SinkWriter(std::move(pipeline));
    return *ppWriter != nullptr ? S_OK : E_OUTOFMEMORY;
}

SinkWriter::SinkWriter(std::unique_ptr<EncodingPipeline> pipeline)
    : pipeline(std::move(pipeline)) {}

// The thread stops (dropping what is queued) before the pipeline closes the file.
SinkWriter::~SinkWriter() { encoding.reset(); }

HRESULT SinkWriter::AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) {
    if (pTargetMediaType == nullptr || pdwStreamIndex == nullptr) return E_POINTER;
    if (!IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(mutex);
    // One video stream per file.
    if (state != State::Configuring || hasStream) return MF_E_INVALIDREQUEST;

    VideoFormat format;
    HRESULT hr = ReadEncodedFormat(pTargetMediaType, &format);
    // A codec the file's container cannot hold.
    if (SUCCEEDED(hr) && !ContainerHolds(pipeline->ContainerName(), format.codec))
        hr = MF_E_INVALIDMEDIATYPE;
    if (FAILED(hr)) return hr;
    encodedFormat = format;
    MFFrameRateToAverageTimePerFrame(format.frameRateNumerator, format.frameRateDenominator,
                                     &frameDuration);
    hasStream = true;
    *pdwStreamIndex = kStreamIndex;
    return S_OK;
}

HRESULT SinkWriter::SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                      IMFAttributes* pEncodingParameters) {
    if (!IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(mutex);
    if (state != State::Configuring) return MF_E_INVALIDREQUEST;
    if (!hasStream || dwStreamIndex != kStreamIndex) return MF_E_INVALIDSTREAMNUMBER;
    if (pInputMediaType == nullptr) return E_POINTER;

    VideoFormat format;
    HRESULT hr = ReadInputFormat(pInputMediaType, &format);
    // The encoder neither scales nor changes the rate.
    if (SUCCEEDED(hr) && !format.SameFramesAs(encodedFormat)) hr = MF_E_INVALIDMEDIATYPE;
    // The encoder is opened on the encoding thread, so that its own threads share that
    // thread's lower priority (BackgroundEncoder.h).
    if (SUCCEEDED(hr) && encoding == nullptr) {
        encoding.reset(new (std::nothrow) BackgroundEncoder(*this, kQueueLimits));
        hr = encoding != nullptr ? encoding->StartResult() : E_OUTOFMEMORY;
        if (FAILED(hr)) encoding.reset();  // no thread: a later call may ask for one again
    }
    // A 4:2:0 frame has no 4:4:4 colour to keep.
    if (SUCCEEDED(hr) && encodedFormat.fullChroma && IsYuvLayout(format.layout))
        hr = MF_E_INVALIDMEDIATYPE;
    // The encoder is opened for the stored stream with its own settings. It is given the
    // frames converted already (ConvertSample), rows back to back, top row first: 4:2:0 planes;
    // for 4:4:4 three planes of the picture's size; for lossless RGB the frame's bytes as B, G,
    // R, X pixels (lossless YUV frames stay 4:2:0, as they are).
    VideoFormat encoderFormat = encodedFormat;
    encoderFormat.layout = ConvertedLayout(encodedFormat, format.layout);
    encoderFormat.stride =
        encoderFormat.layout == FrameLayout::Bgrx ? 4 * encodedFormat.width : encodedFormat.width;
    encoderFormat.bottomUp = false;
    if (SUCCEEDED(hr)) hr = ReadEncoderSettings(pEncodingParameters, &encoderFormat);
    if (SUCCEEDED(hr)) {
        hr = encoding->RunOnThread([&] { return pipeline->OpenEncoder(encoderFormat); });
    }
    if (SUCCEEDED(hr)) {
        inputFormat = format;
        convertedFormat = encoderFormat;
        hasInput = true;
    }
    return hr;
}

HRESULT SinkWriter::BeginWriting() {
    if (!IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(mutex);
    if (state != State::Configuring || !hasInput) return MF_E_INVALIDREQUEST;

    // Writing starts either way: after a failed header, samples and Finalize answer its failure.
    state = State::Writing;
    const HRESULT hr = pipeline->WriteHeader();
    if (FAILED(hr)) recordingFailure = hr;
    return hr;
}

std::size_t SinkWriter::FrameBytes() const { return inputFormat.FrameBytes(); }

HRESULT SinkWriter::GatherFrame(IMFSample* pSample, const BYTE** ppFrame,
                                IMFMediaBuffer** ppLocked) {
    *ppFrame = nullptr;
    *ppLocked = nullptr;
    const std::size_t expectedBytes = FrameBytes();

    DWORD bufferCount = 0;
    HRESULT hr = pSample->GetBufferCount(&bufferCount);
    if (SUCCEEDED(hr) && bufferCount == 0) hr = E_INVALIDARG;

    // The usual case: one buffer with the whole frame, read in place.
    if (SUCCEEDED(hr) && bufferCount == 1) {
        IMFMediaBuffer* pBuffer = nullptr;
        hr = pSample->GetBufferByIndex(0, &pBuffer);
        BYTE* data = nullptr;
        DWORD currentLength = 0;
        if (SUCCEEDED(hr)) hr = pBuffer->Lock(&data, nullptr, &currentLength);
        if (SUCCEEDED(hr) && currentLength != expectedBytes) {
            pBuffer->Unlock();
            hr = E_INVALIDARG;
        }
        if (SUCCEEDED(hr)) {
            *ppFrame = data;
            *ppLocked = pBuffer;  // the reference goes with the lock
            pBuffer = nullptr;
        }
        if (pBuffer != nullptr) pBuffer->Release();
        return hr;
    }

    // Several buffers: their current bytes, in order, make the frame.
    if (SUCCEEDED(hr)) {
        try {
            gatheredFrame.resize(expectedBytes);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    std::size_t gathered = 0;
    for (DWORD index = 0; SUCCEEDED(hr) && index < bufferCount; ++index) {
        IMFMediaBuffer* pBuffer = nullptr;
        hr = pSample->GetBufferByIndex(index, &pBuffer);
        BYTE* data = nullptr;
        DWORD currentLength = 0;
        if (SUCCEEDED(hr)) hr = pBuffer->Lock(&data, nullptr, &currentLength);
        if (SUCCEEDED(hr)) {
            if (currentLength > expectedBytes - gathered) {
                hr = E_INVALIDARG;
            } else {
                std::memcpy(gatheredFrame.data() + gathered, data, currentLength);
                gathered += currentLength;
            }
            pBuffer->Unlock();
        }
        if (pBuffer != nullptr) pBuffer->Release();
    }
    if (SUCCEEDED(hr) && gathered != expectedBytes) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) *ppFrame = gatheredFrame.data();
    return hr;
}

HRESULT SinkWriter::CheckFrameLength(IMFSample* pSample) const {
    const std::size_t expectedBytes = FrameBytes();
    DWORD bufferCount = 0;
    HRESULT hr = pSample->GetBufferCount(&bufferCount);
    if (SUCCEEDED(hr) && bufferCount == 0) hr = E_INVALIDARG;
    std::size_t totalBytes = 0;
    for (DWORD index = 0; SUCCEEDED(hr) && index < bufferCount; ++index) {
        IMFMediaBuffer* pBuffer = nullptr;
        hr = pSample->GetBufferByIndex(index, &pBuffer);
        DWORD currentLength = 0;
        if (SUCCEEDED(hr)) hr = pBuffer->GetCurrentLength(&currentLength);
        totalBytes += currentLength;
        if (pBuffer != nullptr) pBuffer->Release();
    }
    if (SUCCEEDED(hr) && totalBytes != expectedBytes) hr = E_INVALIDARG;
    return hr;
}

HRESULT SinkWriter::WriteSample(DWORD dwStreamIndex, IMFSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    if (!IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(mutex);
    if (state != State::Writing) return MF_E_INVALIDREQUEST;
    if (dwStreamIndex != kStreamIndex) return MF_E_INVALIDSTREAMNUMBER;
    if (FAILED(recordingFailure)) return recordingFailure;

    using failure_words::Seconds;
    LONGLONG sampleTime = 0;  // 100-ns units
    HRESULT hr = pSample->GetSampleTime(&sampleTime);
    if (SUCCEEDED(hr) && (sampleTime < 0 || sampleTime > kLatestSampleTime)) {
        failure_words::Set(E_INVALIDARG, "time %s s: from 0 to 2^62 units of 100 ns",
                           Seconds(sampleTime).text);
        hr = E_INVALIDARG;
    }
    const std::int64_t streamTime = SUCCEEDED(hr) ? pipeline->StreamTimeOfSample(sampleTime) : 0;
    // Two samples on one unit of the container's clock, or out of order, cannot be shown.
    if (SUCCEEDED(hr) && streamTime <= lastStreamTime) {
        if (sampleTime <= lastSampleTime) {
            failure_words::Set(E_INVALIDARG, "time %s s is not after the last frame's %s s",
                               Seconds(sampleTime).text, Seconds(lastSampleTime).text);
        } else {
            failure_words::Set(
                E_INVALIDARG,
                "time %s s falls on the same tick of the container's clock as the last frame's %s s: "
                "a later time, or a container with a finer clock (.mp4)",
                Seconds(sampleTime).text, Seconds(lastSampleTime).text);
        }
        hr = E_INVALIDARG;
    }
    // A step from the frame before that the container cannot hold (a pause too long for its
    // clock) is refused here, before it could break the file.
    if (SUCCEEDED(hr) && !pipeline->HoldsStep(lastStreamTime, streamTime)) {
        failure_words::Set(
            E_INVALIDARG,
            "time %s s is too long after the last frame's %s s for the container's clock (see the "
            "README's \"Frames at their own times\")",
            Seconds(sampleTime).text, Seconds(lastSampleTime).text);
        hr = E_INVALIDARG;
    }
    if (SUCCEEDED(hr)) hr = CheckFrameLength(pSample);
    // The frame is converted here, while the writer's copy of it is still in the processor's
    // cache: later, on the encoding thread, the same conversion reads it all from memory again
    // and costs several times as much. The queue keeps the converted sample.
    IMFSample* pConverted = nullptr;
    if (SUCCEEDED(hr)) hr = ConvertSample(pSample, &pConverted);
    if (SUCCEEDED(hr)) hr = encoding->Submit(pConverted, convertedFormat.FrameBytes());
    if (pConverted != nullptr) pConverted->Release();
    if (SUCCEEDED(hr)) {
        lastStreamTime = streamTime;
        lastSampleTime = sampleTime;
    }
    return hr;
}

HRESULT SinkWriter::ConvertSample(IMFSample* pSample, IMFSample** ppConverted) {
    *ppConverted = nullptr;
    const DWORD convertedBytes = static_cast<DWORD>(convertedFormat.FrameBytes());
    const std::size_t lumaBytes = std::size_t{convertedFormat.width} * convertedFormat.height;
    const BYTE* frame = nullptr;
    IMFMediaBuffer* pLocked = nullptr;
    IMFMediaBuffer* pBuffer = nullptr;
    IMFSample* pConverted = nullptr;
    BYTE* data = nullptr;

    HRESULT hr = GatherFrame(pSample, &frame, &pLocked);
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(convertedBytes, &pBuffer);
    if (SUCCEEDED(hr)) hr = pBuffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        const int width = static_cast<int>(convertedFormat.width);
        bool converted = false;
        if (convertedFormat.layout == FrameLayout::Bgrx) {
            converted = ConvertToBgrx(frame, inputFormat, data, 4 * width);
        } else if (convertedFormat.layout == FrameLayout::I444) {
            const YuvPlanes planes = {data, width, data + lumaBytes, width, data + 2 * lumaBytes,
                                      width};
            converted = ConvertToYuv444(frame, inputFormat, planes);
        } else {
            const YuvPlanes planes = {
                data,     width, data + lumaBytes, width / 2, data + lumaBytes + lumaBytes / 4,
                width / 2};
            converted = ConvertToYuv420(frame, inputFormat, planes);
        }
        if (!converted) hr = E_FAIL;
        pBuffer->Unlock();
    }
    if (pLocked != nullptr) {
        pLocked->Unlock();
        pLocked->Release();
    }
    if (SUCCEEDED(hr)) hr = pBuffer->SetCurrentLength(convertedBytes);
    if (SUCCEEDED(hr)) hr = MFCreateSample(&pConverted);
    if (SUCCEEDED(hr)) hr = pConverted->AddBuffer(pBuffer);
    LONGLONG time = 0;  // 100-ns units
    if (SUCCEEDED(hr)) hr = pSample->GetSampleTime(&time);
    if (SUCCEEDED(hr)) hr = pConverted->SetSampleTime(time);
    // A duration only where the sample has one (Consume gives one frame to a sample without).
    LONGLONG duration = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(pSample->GetSampleDuration(&duration))) {
        hr = pConverted->SetSampleDuration(duration);
    }
    if (pBuffer != nullptr) pBuffer->Release();
    if (SUCCEEDED(hr)) {
        *ppConverted = pConverted;
    } else if (pConverted != nullptr) {
        pConverted->Release();
    }
    return hr;
}

HRESULT SinkWriter::Consume(IMFSample* pSample) {
    LONGLONG sampleTime = 0;      // 100-ns units
    LONGLONG sampleDuration = 0;  // 100-ns units
    HRESULT hr = pSample->GetSampleTime(&sampleTime);
    // A sample without a duration lasts one frame of the rate, and every sample at least one
    // unit of the container's clock.
    const bool hasDuration = SUCCEEDED(hr) &&
                             SUCCEEDED(pSample->GetSampleDuration(&sampleDuration)) &&
                             sampleDuration > 0;
    std::int64_t streamTime = 0;
    std::int64_t streamDuration = 1;
    if (SUCCEEDED(hr)) {
        const LONGLONG end = std::min(kLatestSampleTime, sampleTime) +
                             (hasDuration ? std::min(kLatestSampleTime, sampleDuration)
                                          : static_cast<LONGLONG>(frameDuration));
        streamTime = pipeline->StreamTimeOfSample(sampleTime);
        streamDuration = std::max<std::int64_t>(1, pipeline->StreamTimeOfSample(end) - streamTime);
    }

    // The converted sample holds one buffer, of exactly the converted frame (ConvertSample).
    IMFMediaBuffer* pLocked = nullptr;
    BYTE* frame = nullptr;
    if (SUCCEEDED(hr)) hr = pSample->GetBufferByIndex(0, &pLocked);
    if (SUCCEEDED(hr)) {
        hr = pLocked->Lock(&frame, nullptr, nullptr);
        if (FAILED(hr)) {
            pLocked->Release();
            pLocked = nullptr;
        }
    }
    if (SUCCEEDED(hr)) hr = pipeline->EncodeFrame(frame, streamTime, streamDuration, pLocked);
    if (pLocked != nullptr) {
        pLocked->Unlock();
        pLocked->Release();
    }
    return hr;
}

HRESULT SinkWriter::Finish() { return pipeline->Finish(); }

void SinkWriter::Idle() { pipeline->WriteOutWhatIsWhole(); }

HRESULT SinkWriter::Finalize() {
    if (!IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(mutex);
    if (state != State::Writing) return MF_E_INVALIDREQUEST;
    state = State::Finalized;

    // The file is completed in every case, so that what was written stays readable.
    // Writing implies an encoding thread: SetInputMediaType made it.
    const HRESULT finished = encoding->Drain();
    if (FAILED(recordingFailure)) return recordingFailure;
    if (lastStreamTime < 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;  // no sample was queued
    return finished;
}

}  // namespace compat

// Creates a sink writer for the file named `pwszOutputURL`, a NUL-terminated UTF-16 path. The
// container follows the extension (see ContainerChoice.h); the file is created here. Returns
// S_OK with a sink writer (one reference, the caller's) in *ppSinkWriter, or: E_POINTER;
// MF_E_PLATFORM_NOT_INITIALIZED; E_INVALIDARG for a null, empty or malformed name or a byte
// stream (only files are written); MF_E_UNSUPPORTED_BYTESTREAM_TYPE for an extension without a
// container; the failure to create the file (HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
// E_ACCESSDENIED, ...). Attributes are not used.
HRESULT MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream,
                                  IMFAttributes* /*pAttributes*/, IMFSinkWriter** ppSinkWriter) {
    if (ppSinkWriter == nullptr) return E_POINTER;
    *ppSinkWriter = nullptr;
    if (!compat::IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    if (pByteStream != nullptr) return E_INVALIDARG;

    std::string utf8Path;
    HRESULT hr = compat::Utf16NameToUtf8(pwszOutputURL, &utf8Path);
    const char* muxer = nullptr;
    if (SUCCEEDED(hr)) {
        muxer = compat::MuxerForPath(utf8Path);
        if (muxer == nullptr) {
            hr = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
            failure_words::Set(
                hr,
                "no container for the name %s: end it in .mp4, .mkv, .webm, .mov, .m4v, .avi, "
                ".ts, .3gp, .3g2 or .flv",
                utf8Path.c_str());
        }
    }
    compat::SinkWriter* writer = nullptr;
    if (SUCCEEDED(hr)) hr = compat::SinkWriter::Create(utf8Path, muxer, &writer);
    if (SUCCEEDED(hr)) *ppSinkWriter = writer;
    return hr;
}

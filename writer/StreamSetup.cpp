// Stream set-up: the sink writer for the output name, the stored stream (H.264 unless the
// settings say otherwise), the host's frames
// as input, and the encoder's settings.
#include "writer/Writer.h"

namespace {

// Two unsigned 32-bit values in one 64-bit attribute value: the first in the high half.
UINT64 PackPair(std::uint32_t high, std::uint32_t low) {
    return (static_cast<UINT64>(high) << 32) | low;
}

// Sets the attributes shared by both media types, in the order of the stream description; the
// bit rate is given for the stored stream only (bitRate 0 means none). Chained: runs nothing
// after the first failure, which is returned.
HRESULT DescribeVideo(IMFMediaType* pType, REFGUID subtype, std::uint32_t bitRate,
                      const RecordingSettings& settings) {
    const UINT64 frameSize = PackPair(static_cast<std::uint32_t>(settings.width),
                                      static_cast<std::uint32_t>(settings.height));
    const UINT64 frameRate = PackPair(settings.rateNumerator, settings.rateDenominator);
    const UINT64 squarePixels = PackPair(1, 1);

    HRESULT hr = pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = pType->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr) && bitRate != 0) hr = pType->SetUINT32(MF_MT_AVG_BITRATE, bitRate);
    if (SUCCEEDED(hr)) hr = pType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = pType->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    if (SUCCEEDED(hr)) hr = pType->SetUINT64(MF_MT_FRAME_RATE, frameRate);
    if (SUCCEEDED(hr)) hr = pType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, squarePixels);
    return hr;
}

// A new attribute store with the encoder's settings, in *ppParameters (the caller's reference):
// the rate control and its bit rate or quality level, then the key-frame interval if one is set,
// then (on Windows) the speed if one is set. Chained like the media types.
HRESULT DescribeEncoder(const RecordingSettings& settings, IMFAttributes** ppParameters) {
    const bool quality = settings.rateControl == RateControl::ConstantQuality;
    UINT32 qualityVsSpeed = 0;
    HRESULT hr = MFCreateAttributes(ppParameters, 3);
    IMFAttributes* pParameters = SUCCEEDED(hr) ? *ppParameters : nullptr;
    if (SUCCEEDED(hr)) {
        hr = pParameters->SetUINT32(CODECAPI_AVEncCommonRateControlMode,
                                    quality ? kRateControlQuality : kRateControlConstantBitRate);
    }
    if (SUCCEEDED(hr) && quality)
        hr = pParameters->SetUINT32(CODECAPI_AVEncCommonQuality, settings.quality);
    if (SUCCEEDED(hr) && !quality) {
        hr = pParameters->SetUINT32(CODECAPI_AVEncCommonMeanBitRate, settings.averageBitRate);
    }
    if (SUCCEEDED(hr) && settings.keyFrameInterval != 0) {
        hr = pParameters->SetUINT32(CODECAPI_AVEncMPVGOPSize, settings.keyFrameInterval);
    }
    if (SUCCEEDED(hr) && settings.EncoderQualityVsSpeed(&qualityVsSpeed)) {
        hr = pParameters->SetUINT32(CODECAPI_AVEncCommonQualityVsSpeed, qualityVsSpeed);
    }
    return hr;
}

// Says on the stored stream's type what a default recording leaves unsaid: a 4:4:4 chroma,
// lossless recording, a speed of its own. Chained like the media types.
HRESULT DescribeStream(IMFMediaType* pType, const RecordingSettings& settings) {
    HRESULT hr = S_OK;
    if (settings.chroma == Chroma::Yuv444)
        hr = pType->SetUINT32(FramewriterMT_ChromaResolution, kChromaResolution444);
    if (SUCCEEDED(hr) && settings.lossless != 0) hr = pType->SetUINT32(FramewriterMT_Lossless, 1);
    if (SUCCEEDED(hr) && settings.speed != FRAMEWRITER_SPEED_DEFAULT) {
        hr = pType->SetUINT32(FramewriterMT_EncodingSpeed, static_cast<UINT32>(settings.speed));
    }
    return hr;
}

#if defined(_WIN32)
// Whether nothing, file or folder, has this name yet. An unsure answer (the folder cannot be
// read, ...) counts as taken, so that a file that may be someone else's is never removed.
bool NameIsFree(LPCWSTR name) {
    if (name == nullptr || GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
#endif

}  // namespace

HRESULT Writer::InitializeSinkWriter(LPCWSTR filename, IMFSinkWriter** ppWriter,
                                     DWORD* pStreamIndex) {
    *ppWriter = nullptr;
    *pStreamIndex = 0;

    IMFSinkWriter* pSinkWriter = nullptr;
    IMFMediaType* pMediaTypeOut = nullptr;
    IMFMediaType* pMediaTypeIn = nullptr;
    IMFAttributes* pEncodingParameters = nullptr;  // none: the platform's own encoder settings
    DWORD newStreamIndex = 0;
    std::int32_t stride = 0;  // bytes, negative for bottom-up

#if defined(_WIN32)
    // Media Foundation creates the output file with the sink writer, before it looks at the
    // stream; a start-up that fails after that removes the file again if it was new.
    const bool nameWasFree = NameIsFree(filename);
#endif

    // No byte stream and no attributes: the platform picks the container from the extension.
    HRESULT hr = MFCreateSinkWriterFromURL(filename, nullptr, nullptr, &pSinkWriter);
    if (SUCCEEDED(hr)) hr = MFCreateMediaType(&pMediaTypeOut);
    if (SUCCEEDED(hr)) {
        hr = DescribeVideo(pMediaTypeOut, outputSubtype, settings.averageBitRate, settings);
    }
    if (SUCCEEDED(hr) && settings.HasStreamAttributes())
        hr = DescribeStream(pMediaTypeOut, settings);
    if (SUCCEEDED(hr)) hr = pSinkWriter->AddStream(pMediaTypeOut, &newStreamIndex);
    if (SUCCEEDED(hr)) hr = MFCreateMediaType(&pMediaTypeIn);
    if (SUCCEEDED(hr)) hr = DescribeVideo(pMediaTypeIn, inputSubtype, 0, settings);
    // The stride is said only where it is not the subtype's default, as a signed value in the
    // attribute's 32 bits.
    if (SUCCEEDED(hr) && settings.DescribesStride(&stride)) {
        hr = pMediaTypeIn->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    }
    if (SUCCEEDED(hr) && settings.HasEncoderSettings())
        hr = DescribeEncoder(settings, &pEncodingParameters);
    if (SUCCEEDED(hr)) {
        hr = pSinkWriter->SetInputMediaType(newStreamIndex, pMediaTypeIn, pEncodingParameters);
    }
    if (SUCCEEDED(hr)) hr = pSinkWriter->BeginWriting();
    if (SUCCEEDED(hr)) {
        *ppWriter = pSinkWriter;
        (*ppWriter)->AddRef();
        *pStreamIndex = newStreamIndex;
    }

#if defined(_WIN32)
    const bool removeNewFile = FAILED(hr) && pSinkWriter != nullptr && nameWasFree;
#endif
    ReleaseAndClear(pSinkWriter);  // after a failure the last reference: the file is closed
    ReleaseAndClear(pMediaTypeOut);
    ReleaseAndClear(pMediaTypeIn);
    ReleaseAndClear(pEncodingParameters);
#if defined(_WIN32)
    // On Linux the platform itself leaves no file behind a refused start-up.
    if (removeNewFile) DeleteFileW(filename);
#endif
    return hr;
}

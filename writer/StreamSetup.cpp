// Stream set-up: the sink writer for the output name, the stored H.264 stream, the RGB32 input.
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
                      std::int32_t width, std::int32_t height, std::int32_t fps) {
    const UINT64 frameSize =
        PackPair(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const UINT64 frameRate = PackPair(static_cast<std::uint32_t>(fps), 1);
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

}  // namespace

HRESULT Writer::InitializeSinkWriter(IMFSinkWriter** ppWriter, DWORD* pStreamIndex) {
    *ppWriter = nullptr;
    *pStreamIndex = 0;

    IMFSinkWriter* pSinkWriter = nullptr;
    IMFMediaType* pMediaTypeOut = nullptr;
    IMFMediaType* pMediaTypeIn = nullptr;
    DWORD newStreamIndex = 0;

    // No byte stream and no attributes: the platform picks the container from the extension.
    HRESULT hr = MFCreateSinkWriterFromURL(filename, nullptr, nullptr, &pSinkWriter);
    if (SUCCEEDED(hr)) hr = MFCreateMediaType(&pMediaTypeOut);
    if (SUCCEEDED(hr)) {
        hr = DescribeVideo(pMediaTypeOut, outputSubtype, averageBitRate, width, height, fps);
    }
    if (SUCCEEDED(hr)) hr = pSinkWriter->AddStream(pMediaTypeOut, &newStreamIndex);
    if (SUCCEEDED(hr)) hr = MFCreateMediaType(&pMediaTypeIn);
    if (SUCCEEDED(hr)) hr = DescribeVideo(pMediaTypeIn, inputSubtype, 0, width, height, fps);
    if (SUCCEEDED(hr)) hr = pSinkWriter->SetInputMediaType(newStreamIndex, pMediaTypeIn, nullptr);
    if (SUCCEEDED(hr)) hr = pSinkWriter->BeginWriting();
    if (SUCCEEDED(hr)) {
        *ppWriter = pSinkWriter;
        (*ppWriter)->AddRef();
        *pStreamIndex = newStreamIndex;
    }

    ReleaseAndClear(pSinkWriter);
    ReleaseAndClear(pMediaTypeOut);
    ReleaseAndClear(pMediaTypeIn);
    return hr;
}

// The media platform's operations, as the writer calls them.
//
// On Windows these are Media Foundation and COM themselves, from the system SDK headers.
// Elsewhere this file declares the same operations, interfaces, identifiers and result codes,
// with the platform's own values, and platform/compat/ implements them (tests link a recording
// fake instead). Only what the writer and its platform need is declared.
#ifndef FRAMEWRITER_PLATFORM_MEDIAPLATFORM_H
#define FRAMEWRITER_PLATFORM_MEDIAPLATFORM_H

#if defined(_WIN32)

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>

#else  // our own declarations

#include <cstdint>
#include <cstring>

// ---- basic types ---------------------------------------------------------------------------

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using LONGLONG = std::int64_t;
using BYTE = std::uint8_t;
using WCHAR = char16_t;  // one UTF-16 code unit
using LPCWSTR = const WCHAR*;
using LPVOID = void*;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using REFGUID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Result codes are written as their unsigned bit patterns, as the platform documents them.
constexpr HRESULT MakeResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// ---- result codes --------------------------------------------------------------------------

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);
constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005u);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeResult(0x80010106u);

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_DISK_FULL = 112;

// A Win32 error code as a failure result (facility 7); 0 stays success.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? S_OK : MakeResult((error & 0x0000FFFFu) | 0x80070000u);
}

constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = MakeResult(0xC00D36B0u);
constexpr HRESULT MF_E_BUFFERTOOSMALL = MakeResult(0xC00D36B1u);
constexpr HRESULT MF_E_INVALIDREQUEST = MakeResult(0xC00D36B2u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = MakeResult(0xC00D36B3u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = MakeResult(0xC00D36B4u);
constexpr HRESULT MF_E_NOT_INITIALIZED = MakeResult(0xC00D36B6u);
constexpr HRESULT MF_E_INVALIDTYPE = MakeResult(0xC00D36BDu);
constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = MakeResult(0xC00D36C4u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = MakeResult(0xC00D36E6u);
constexpr HRESULT MF_E_INVALID_FILE_FORMAT = MakeResult(0xC00D36BEu);
constexpr HRESULT MF_E_SINK_NO_SAMPLES_PROCESSED = MakeResult(0xC00D4A44u);
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = MakeResult(0xC00D36C8u);   // sample has no time
constexpr HRESULT MF_E_TOPO_CODEC_NOT_FOUND = MakeResult(0xC00D5212u);  // no suitable encoder

// ---- versions and flags --------------------------------------------------------------------

constexpr ULONG MF_VERSION = 0x00020070;
constexpr DWORD MFSTARTUP_FULL = 0;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// ---- identifiers ---------------------------------------------------------------------------

// Media subtypes share one base; only Data1 (a FOURCC or a number) differs.
constexpr GUID MediaSubtype(std::uint32_t data1) {
    return GUID{data1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline constexpr GUID MF_MT_MAJOR_TYPE = {
    0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
inline constexpr GUID MF_MT_SUBTYPE = {
    0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
inline constexpr GUID MF_MT_AVG_BITRATE = {
    0x20332624, 0xfb0d, 0x4d9e, {0xbd, 0x0d, 0xcb, 0xf6, 0x78, 0x6c, 0x10, 0x2e}};
inline constexpr GUID MF_MT_INTERLACE_MODE = {
    0xe2724bb8, 0xe676, 0x4806, {0xb4, 0xb2, 0xa8, 0xd6, 0xef, 0xb4, 0x4c, 0xcd}};
inline constexpr GUID MF_MT_FRAME_SIZE = {
    0x1652c33d, 0xd6b2, 0x4012, {0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d}};
inline constexpr GUID MF_MT_FRAME_RATE = {
    0xc459a2e8, 0x3d2c, 0x4e44, {0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0}};
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = {
    0xc6376a1e, 0x8d0a, 0x4027, {0xbe, 0x45, 0x6d, 0x9a, 0x0a, 0xd3, 0x9b, 0xb6}};
// Bytes from the start of one row to the next, as a signed UINT32: negative when the first row
// in memory is the bottom of the picture. Without it an RGB type is bottom-up and a YUV type
// top-down, rows back to back.
inline constexpr GUID MF_MT_DEFAULT_STRIDE = {
    0x644b4e48, 0x1e02, 0x4516, {0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6}};

inline constexpr GUID MFMediaType_Video = MediaSubtype(0x73646976);   // 'vids'
inline constexpr GUID MFVideoFormat_H264 = MediaSubtype(0x34363248);  // 'H264'
// Uncompressed subtypes, by the D3DFORMAT of the same memory layout or their FOURCC. The
// D3DFORMAT names count from the highest bit of a little-endian word: X8R8G8B8 is the bytes
// B, G, R, X in memory.
inline constexpr GUID MFVideoFormat_RGB24 = MediaSubtype(0x00000014);   // D3DFMT_R8G8B8: B, G, R
inline constexpr GUID MFVideoFormat_ARGB32 = MediaSubtype(0x00000015);  // D3DFMT_A8R8G8B8
inline constexpr GUID MFVideoFormat_RGB32 = MediaSubtype(0x00000016);   // D3DFMT_X8R8G8B8
inline constexpr GUID MFVideoFormat_I420 = MediaSubtype(0x30323449);    // 'I420'
inline constexpr GUID MFVideoFormat_NV12 = MediaSubtype(0x3231564E);    // 'NV12'

// MF_MT_INTERLACE_MODE value for progressive frames.
constexpr UINT32 MFVideoInterlace_Progressive = 2;

// ---- interfaces ----------------------------------------------------------------------------
//
// Reference-counted, as the platform's objects are: an object is created with one reference,
// each AddRef adds one and each Release drops one; the object is destroyed at zero.
// AddRef and Release return the new count, for diagnostics only.

struct IUnknown {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

struct IMFAttributes : IUnknown {
    virtual HRESULT GetUINT32(REFGUID key, UINT32* pValue) = 0;
    virtual HRESULT GetUINT64(REFGUID key, UINT64* pValue) = 0;
    virtual HRESULT GetGUID(REFGUID key, GUID* pValue) = 0;
    virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;
};

struct IMFMediaType : IMFAttributes {};

struct IMFMediaBuffer : IUnknown {
    // Gives the buffer's memory, writable for its maximum length, until Unlock.
    // ppbBuffer is required; pcbMaxLength and pcbCurrentLength may be null.
    virtual HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    virtual HRESULT SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT GetMaxLength(DWORD* pcbMaxLength) = 0;
};

struct IMFSample : IUnknown {
    virtual HRESULT GetSampleTime(LONGLONG* phnsSampleTime) = 0;
    virtual HRESULT SetSampleTime(LONGLONG hnsSampleTime) = 0;
    virtual HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
    virtual HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
    virtual HRESULT GetBufferCount(DWORD* pdwBufferCount) = 0;
    // Adds a reference to the buffer for the caller.
    virtual HRESULT GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* pBuffer) = 0;
};

// Only ever passed as null: the sink writer writes the file it names.
struct IMFByteStream;

struct IMFSinkWriter : IUnknown {
    virtual HRESULT AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) = 0;
    virtual HRESULT SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                      IMFAttributes* pEncodingParameters) = 0;
    virtual HRESULT BeginWriting() = 0;
    virtual HRESULT WriteSample(DWORD dwStreamIndex, IMFSample* pSample) = 0;
    virtual HRESULT Finalize() = 0;
};

// ---- operations ----------------------------------------------------------------------------

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

HRESULT MFStartup(ULONG Version, DWORD dwFlags);
HRESULT MFShutdown();

HRESULT MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream,
                                  IMFAttributes* pAttributes, IMFSinkWriter** ppSinkWriter);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
// An empty attribute store (room for cInitialSize attributes to begin with).
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
HRESULT MFCreateSample(IMFSample** ppIMFSample);

// Copies dwLines lines of dwWidthInBytes bytes; a stride is the distance in bytes from the
// start of one line to the next, and may be negative.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride,
                    DWORD dwWidthInBytes, DWORD dwLines);

// The duration of one frame at unNumerator / unDenominator frames per second, in 100-ns units.
HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator,
                                         UINT64* punAverageTimePerFrame);

#endif  // _WIN32

// ---- identifiers on every system -----------------------------------------------------------
//
// Declared here for Windows as well: the system's headers do not name them all.

// Subtypes made, as the platform documents, from the D3DFORMAT of their memory layout (a base
// GUID with that number as Data1): X8B8G8R8 is the bytes R, G, B, X and A8B8G8R8 R, G, B, A.
inline constexpr GUID FramewriterVideoFormat_XBGR32 = {
    0x00000021, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 33
inline constexpr GUID FramewriterVideoFormat_ABGR32 = {
    0x00000020, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 32
// 24-bit pixels with red in the first byte (R, G, B): no D3DFORMAT or FOURCC names it, so the
// library's own identifier; only the Linux platform takes it.
inline constexpr GUID FramewriterVideoFormat_RGB24RedFirst = {
    0x384054ec, 0x1481, 0x4a5a, {0xa7, 0x24, 0x1b, 0x9a, 0x07, 0x52, 0xf9, 0xc2}};

// The stored stream's codecs besides H.264: subtypes of the documented pattern, a base GUID with
// the codec's FOURCC as Data1. The first three have the values of Media Foundation's
// MFVideoFormat_HEVC, MFVideoFormat_VP90 and MFVideoFormat_AV1 (declared here under the
// library's names, as not every system's headers have all three); FFV1 is the library's, only
// the Linux platform records it.
inline constexpr GUID FramewriterVideoFormat_HEVC = {
    0x43564548, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 'HEVC'
inline constexpr GUID FramewriterVideoFormat_VP90 = {
    0x30395056, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 'VP90'
inline constexpr GUID FramewriterVideoFormat_AV1 = {
    0x31305641, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 'AV01'
inline constexpr GUID FramewriterVideoFormat_FFV1 = {
    0x31564646, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 'FFV1'

// On the stored stream's type, each only when not the default (a default recording's type
// says none of them). The library's own keys (UINT32):
// the chroma of the stream: kChromaResolution444 for 4:4:4 (absent: 4:2:0);
inline constexpr GUID FramewriterMT_ChromaResolution = {
    0xa9098e98, 0x551c, 0x4056, {0xa9, 0xb4, 0xf8, 0x5c, 0x66, 0x31, 0xfa, 0x87}};
constexpr UINT32 kChromaResolution444 = 444;
// lossless recording, 1: every decoded pixel equals the frame's (RGB frames recorded as RGB);
inline constexpr GUID FramewriterMT_Lossless = {
    0x88a49291, 0x3c2e, 0x4d5f, {0x9a, 0x92, 0xa5, 0x8f, 0x74, 0x11, 0x35, 0xfd}};
// the speed on the library's scale, 1 (fastest) to 9 (smallest file) (absent: the codec's
// default for the picture's size).
inline constexpr GUID FramewriterMT_EncodingSpeed = {
    0xacd83cbe, 0x1540, 0x4fe4, {0x8b, 0xb7, 0x03, 0x90, 0x66, 0xee, 0xa5, 0xad}};

// Encoder settings, given to SetInputMediaType as its encoding parameters: the codec API's
// documented property identifiers, each a UINT32.
inline constexpr GUID CODECAPI_AVEncCommonRateControlMode = {  // eAVEncCommonRateControlMode
    0x1c0608e9,
    0x370c,
    0x4710,
    {0x8a, 0x58, 0xcb, 0x61, 0x81, 0xc4, 0x24, 0x23}};
inline constexpr GUID CODECAPI_AVEncCommonMeanBitRate = {  // bits per second
    0xf7222374,
    0x2144,
    0x4815,
    {0xb5, 0x50, 0xa3, 0x7f, 0x8e, 0x12, 0xee, 0x52}};
inline constexpr GUID CODECAPI_AVEncCommonQuality = {  // 0 (smallest) to 100 (best)
    0xfcbf57a3,
    0x7ea5,
    0x4b0c,
    {0x96, 0x44, 0x69, 0xb4, 0x0c, 0x39, 0xc3, 0x91}};
inline constexpr GUID CODECAPI_AVEncMPVGOPSize = {  // frames from one key frame to the next
    0x95f31b26,
    0x95a4,
    0x41aa,
    {0x93, 0x03, 0x24, 0x6a, 0x7f, 0xc6, 0xee, 0xf1}};
// The trade-off of the encoder's effort, in every rate control mode: 0 (lower quality, faster
// encoding) to 100 (higher quality, slower encoding). Given on Windows only: the Linux platform
// takes the speed on the stored stream's type (FramewriterMT_EncodingSpeed).
inline constexpr GUID CODECAPI_AVEncCommonQualityVsSpeed = {
    0x98332df8, 0x03cd, 0x476b, {0x89, 0xfa, 0x3f, 0x9e, 0x44, 0x2d, 0xec, 0x9f}};
constexpr UINT32 kQualityVsSpeedFastest = 0;
constexpr UINT32 kQualityVsSpeedBest = 100;

// Values of CODECAPI_AVEncCommonRateControlMode.
constexpr UINT32 kRateControlConstantBitRate = 0;  // eAVEncCommonRateControlMode_CBR
constexpr UINT32 kRateControlQuality = 3;          // eAVEncCommonRateControlMode_Quality

#endif  // FRAMEWRITER_PLATFORM_MEDIAPLATFORM_H

// Media types as the writer describes its stream, for driving the sink writer directly.
#ifndef FRAMEWRITER_TESTS_SUPPORT_STREAMTYPES_H
#define FRAMEWRITER_TESTS_SUPPORT_STREAMTYPES_H

#include "platform/MediaPlatform.h"

#include <cstdint>

namespace testsupport {

struct StreamShape {
    UINT32 width = 64;   // pixels
    UINT32 height = 48;  // pixels
    UINT32 rateNumerator = 30;
    UINT32 rateDenominator = 1;
    UINT32 bitRate = 800000;  // bits per second; 0: not set
};

inline UINT64 Pair(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

// A new media type (one reference, the caller's) describing `shape` in `subtype`, with the
// attributes the writer sets; null if the platform refused to create one.
inline IMFMediaType* DescribeStream(REFGUID subtype, const StreamShape& shape) {
    IMFMediaType* type = nullptr;
    if (FAILED(MFCreateMediaType(&type))) return nullptr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (shape.bitRate != 0) type->SetUINT32(MF_MT_AVG_BITRATE, shape.bitRate);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT64(MF_MT_FRAME_SIZE, Pair(shape.width, shape.height));
    type->SetUINT64(MF_MT_FRAME_RATE, Pair(shape.rateNumerator, shape.rateDenominator));
    type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pair(1, 1));
    return type;
}

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_STREAMTYPES_H

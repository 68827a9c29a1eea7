// The in-process recorder on FFmpeg's libraries: swscale's conversion.
#include "bench/recorders/SwscaleRecorder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace bench {

SwscaleRecorder::~SwscaleRecorder() { sws_freeContext(converter); }

bool SwscaleRecorder::StartConverting() {
    const int width = Settings().width;
    const int height = Settings().height;
    converter = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!converter) return Fail("sws_getContext refused the conversion");
    // BT.601 matrix, full-range RGB in, limited-range YUV out.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(converter, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
    return true;
}

bool SwscaleRecorder::Convert(const uint32_t* frame, AVFrame* picture) {
    // Bottom-up rows: start at the last row in memory (the top of the picture) and step back.
    const int rowBytes = Settings().width * 4;
    const uint8_t* topRow =
        reinterpret_cast<const uint8_t*>(frame) + std::ptrdiff_t(Settings().height - 1) * rowBytes;
    const uint8_t* sourcePlanes[4] = {topRow, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {-rowBytes, 0, 0, 0};
    sws_scale(converter, sourcePlanes, sourceStrides, 0, Settings().height, picture->data,
              picture->linesize);
    return true;
}

}  // namespace bench

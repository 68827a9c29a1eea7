// Structural similarity of two 8-bit luma planes.
#ifndef FRAMEWRITER_BENCH_MEASUREMENTS_LUMASSIM_H
#define FRAMEWRITER_BENCH_MEASUREMENTS_LUMASSIM_H

#include <cstdint>

namespace bench {

// Mean SSIM over 8x8 windows placed every 4 pixels in both directions (windows overlap by
// half), with the usual constants C1 = (0.01 * 255)^2 and C2 = (0.03 * 255)^2 and uniform
// weights. 1 means identical; the value falls towards 0 as structure is lost. Planes smaller
// than one window are compared as a single window of their whole size. Strides are in bytes.
// Returns 1 for an empty plane.
double LumaSsim(const uint8_t* reference, int referenceStride, const uint8_t* test, int testStride,
                int width, int height);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_MEASUREMENTS_LUMASSIM_H

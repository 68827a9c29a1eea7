// Row reversal for top-down input.
#include "tools/RowOrder.h"

#include <algorithm>

void ReverseRowOrder(std::uint8_t* image, std::size_t rowBytes, std::size_t rowCount) {
    if (rowCount < 2) return;
    std::uint8_t* top = image;
    std::uint8_t* bottom = image + (rowCount - 1) * rowBytes;
    while (top < bottom) {
        std::swap_ranges(top, top + rowBytes, bottom);
        top += rowBytes;
        bottom -= rowBytes;
    }
}

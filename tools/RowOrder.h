// Turning top-down images into the library's bottom-up row order.
#ifndef FRAMEWRITER_TOOLS_ROWORDER_H
#define FRAMEWRITER_TOOLS_ROWORDER_H

#include <cstddef>
#include <cstdint>

// Reverses the order of `rowCount` rows of `rowBytes` bytes each, in place: the first row
// becomes the last. The bytes inside each row keep their order.
void ReverseRowOrder(std::uint8_t* image, std::size_t rowBytes, std::size_t rowCount);

#endif  // FRAMEWRITER_TOOLS_ROWORDER_H

// Top-down frames into bottom-up order.
#include "tools/RowOrder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RowOrder, ReversesRowsAndKeepsEachRowsBytes) {
    const struct {
        std::size_t rowBytes;
        std::size_t rows;
    } shapes[] = {{4, 1}, {8, 2}, {12, 3}, {4 * 5, 4}, {4 * 7, 9}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.rowBytes << " bytes x " << shape.rows << " rows");
        std::vector<std::uint8_t> image(shape.rowBytes * shape.rows);
        for (std::size_t index = 0; index < image.size(); ++index)
            image[index] = static_cast<std::uint8_t>(index);
        const std::vector<std::uint8_t> original = image;

        ReverseRowOrder(image.data(), shape.rowBytes, shape.rows);
        for (std::size_t row = 0; row < shape.rows; ++row) {
            const std::size_t from = (shape.rows - 1 - row) * shape.rowBytes;
            EXPECT_TRUE(std::equal(image.begin() + row * shape.rowBytes,
                                   image.begin() + (row + 1) * shape.rowBytes,
                                   original.begin() + from))
                << "row " << row;
        }
        ReverseRowOrder(image.data(), shape.rowBytes, shape.rows);
        EXPECT_EQ(image, original) << "twice is the original";
    }
}

TEST(RowOrder, NoRowsIsNothingToDo) { ReverseRowOrder(nullptr, 16, 0); }

}  // namespace

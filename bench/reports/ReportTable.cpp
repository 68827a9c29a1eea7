// Markdown tables with aligned columns.
#include "bench/reports/ReportTable.h"

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

// Width as a reader sees it: UTF-8 continuation bytes take no column.
std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    for (unsigned char byte : text) {
        // Continuation bytes have the form 10xxxxxx, so masking the top two bits leaves 0x80. A
        // dash such as "–" is three bytes long but counts as one column.
        if ((byte & 0xC0) != 0x80) ++width;
    }
    return width;
}

// The min keeps the unsigned subtraction from wrapping round: text wider than the column comes
// back whole, with no padding.
std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(width - std::min(width, DisplayWidth(text)), ' ');
}

}  // namespace

// In the initialiser the inner name is the parameter, which hides the member of the same name.
ReportTable::ReportTable(std::vector<std::string> headings) : headings(std::move(headings)) {}

void ReportTable::AddRow(std::vector<std::string> cells) {
    // Render indexes every row by heading, so each stored row must have exactly as many cells as
    // there are headings.
    cells.resize(headings.size());
    rows.push_back(std::move(cells));
}

std::string ReportTable::Render() const {
    // No column is narrower than three, even under a one-letter heading with empty cells.
    std::vector<std::size_t> widths(headings.size(), 3);
    for (std::size_t column = 0; column < headings.size(); ++column) {
        widths[column] = std::max(widths[column], DisplayWidth(headings[column]));
        for (const std::vector<std::string>& row : rows) {
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
        }
    }
    auto renderLine = [&](const std::vector<std::string>& cells) {
        std::string line = "|";
        for (std::size_t column = 0; column < cells.size(); ++column) {
            line += " " + Padded(cells[column], widths[column]) + " |";
        }
        return line + "\n";
    };
    std::string text = renderLine(headings);
    std::string rule = "|";
    // The two extra dashes cover the space that renderLine puts on each side of a cell, which
    // keeps the bars aligned.
    for (std::size_t width : widths) rule += std::string(width + 2, '-') + "|";
    text += rule + "\n";
    for (const std::vector<std::string>& row : rows) text += renderLine(row);
    return text;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // The buffer's size bounds the output: a longer number would be cut to 63 characters.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace bench

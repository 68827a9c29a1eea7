// A markdown table, built row by row and rendered with aligned columns.
#ifndef FRAMEWRITER_BENCH_REPORTS_REPORTTABLE_H
#define FRAMEWRITER_BENCH_REPORTS_REPORTTABLE_H

#include <string>
#include <vector>

namespace bench {

class ReportTable {
public:
    explicit ReportTable(std::vector<std::string> headings);

    // A row with fewer cells than headings is padded with empty cells; extra cells are dropped.
    void AddRow(std::vector<std::string> cells);
    // The table as markdown, one line per row, each ending in a newline.
    std::string Render() const;

private:
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
};

// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_REPORTS_REPORTTABLE_H

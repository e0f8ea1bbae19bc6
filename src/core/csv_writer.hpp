#pragma once

#include <string>
#include <vector>

namespace vexlorin::csv_writer {

// Python csv.writer with the excel dialect: minimal quoting, "" doubling, "\r\n" line ends.
struct Dialect {
    char delimiter = ',';
    char quotechar = '"';
    std::string lineterminator = "\r\n";
};

// One row as csv.writer.writerow writes it.
std::string format_row(const std::vector<std::string>& row, const Dialect& dialect = {});
// All rows; with `bom` the text begins with a UTF-8 byte-order mark.
std::string format_rows(const std::vector<std::vector<std::string>>& rows, bool bom = false,
                        const Dialect& dialect = {});

}  // namespace vexlorin::csv_writer

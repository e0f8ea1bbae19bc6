#include "core/csv_writer.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::csv_writer {
namespace {

// QUOTE_MINIMAL: the delimiter, the quote character or any character of the line
// terminator forces quotes.
bool needs_quotes(std::string_view field, const Dialect& dialect) {
    for (char c : field)
        if (c == dialect.delimiter || c == dialect.quotechar ||
            dialect.lineterminator.find(c) != std::string::npos)
            return true;
    return false;
}

void append_field(std::string& out, std::string_view field, const Dialect& dialect) {
    if (!needs_quotes(field, dialect)) {
        out += field;
        return;
    }
    out += dialect.quotechar;
    for (char c : field) {
        if (c == dialect.quotechar) out += c;
        out += c;
    }
    out += dialect.quotechar;
}

}  // namespace

std::string format_row(const std::vector<std::string>& row, const Dialect& dialect) {
    std::string out;
    // A lone empty field is quoted so that the row does not read back as empty.
    if (row.size() == 1 && row[0].empty()) {
        out += dialect.quotechar;
        out += dialect.quotechar;
    } else {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += dialect.delimiter;
            append_field(out, row[i], dialect);
        }
    }
    out += dialect.lineterminator;
    return out;
}

std::string format_rows(const std::vector<std::vector<std::string>>& rows, bool bom,
                        const Dialect& dialect) {
    std::string out = bom ? "\xEF\xBB\xBF" : "";
    for (const auto& row : rows) out += format_row(row, dialect);
    return out;
}

}  // namespace vexlorin::csv_writer

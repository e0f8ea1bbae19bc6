/*
 * Checks the CSV formatter byte by byte: rows in the default dialect, rows in dialects built at
 * the call, and joined rows with an optional leading byte-order mark.
 */
#include "core/csv_writer.hpp"

#include <gtest/gtest.h>

namespace vexlorin::csv_writer {
namespace {

TEST(CsvWriter, QuotesLikePythonExcelDialect) {
    struct Case {
        std::vector<std::string> row;
        std::string expected;
    };
    // A row of one empty field is written as a quoted empty string, which sets it apart from a row
    // without fields, a bare terminator. Two empty fields need no quotes, as the comma already
    // shows them.
    const Case cases[] = {
        {{"a", "b"}, "a,b\r\n"},
        {{"a,b", "c"}, "\"a,b\",c\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
        {{"line\nbreak"}, "\"line\nbreak\"\r\n"},
        {{"cr\rx"}, "\"cr\rx\"\r\n"},
        {{" lead", "trail "}, " lead,trail \r\n"},
        {{""}, "\"\"\r\n"},
        {{}, "\r\n"},
        {{"", ""}, ",\r\n"},
        {{"x", ""}, "x,\r\n"},
        {{"中文", "é"}, "中文,é\r\n"},
        {{"a;b", "tab\tx"}, "a;b,tab\tx\r\n"},
        {{"'q'"}, "'q'\r\n"},
        {{"\""}, "\"\"\"\"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_row(c.row), c.expected);
    }
}

TEST(CsvWriter, OtherDialects) {
    // With "\n" as terminator a carriage return stays unquoted, though the default dialect quotes
    // it.
    EXPECT_EQ(format_row({"cr\rx"}, {.delimiter = ',', .quotechar = '"', .lineterminator = "\n"}),
              "cr\rx\n");
    EXPECT_EQ(format_row({"lf\nx"}, {.delimiter = ',', .quotechar = '"', .lineterminator = "\n"}),
              "\"lf\nx\"\n");
    EXPECT_EQ(format_row({"a;b", "a,b"}, {.delimiter = ';', .quotechar = '"', .lineterminator = "\r\n"}),
              "\"a;b\";a,b\r\n");
    EXPECT_EQ(format_row({"a\tb", "it's", "\"x\""},
                         {.delimiter = '\t', .quotechar = '\'', .lineterminator = "\r\n"}),
              "'a\tb'\t'it''s'\t\"x\"\r\n");
}

TEST(CsvWriter, RowsWithByteOrderMark) {
    EXPECT_EQ(format_rows({{"h1", "h2"}, {"1", "2"}}, true), "\xEF\xBB\xBFh1,h2\r\n1,2\r\n");
    EXPECT_EQ(format_rows({{"h"}}), "h\r\n");
    // The mark is written even when there are no rows.
    EXPECT_EQ(format_rows({}, true), "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace vexlorin::csv_writer

/*
 * Lists the recorded sessions of a database as a fixed-width table or as JSON. main hands the
 * options to arg_parse::run, whose callback opens an existing database, reads the rows and writes
 * the chosen form to the given output stream. format_table sends header and rows through the same
 * row_line, so both share the column widths.
 */
#include "api/analyzer/sessions/recording_roster.hpp"

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <ostream>

namespace vexlorin::recording_roster {
namespace {

using arg_parse::ValueKind;

constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--db", "", "DB", ValueKind::path, "SQLite 数据库路径"},
    {"--json", "", "", ValueKind::flag, "以 JSON 格式输出"},
};

constexpr arg_parse::Parser PARSER{"recording_roster", "列出已录制的 session", OPTIONS};

enum class Align { left, right };

// `value` padded with spaces to `width` characters (code points, not display columns).
std::string pad(std::string_view value, std::size_t width, Align align) {
    const std::size_t length = text::length(value);
    // The comparison guards the unsigned subtraction: a value longer than `width` gets no fill
    // instead of a wrapped, huge count.
    const std::string fill(length < width ? width - length : 0, ' ');
    return align == Align::left ? std::string(value) + fill : fill + std::string(value);
}

std::string row_line(std::string_view id, std::string_view name, std::string_view calls, std::string_view created) {
    return fmt::format("{}  {}  {}  {}\n", pad(id, 4, Align::right), pad(name, 30, Align::left),
                       pad(calls, 5, Align::right), created);
}

}  // namespace

std::string format_table(const std::vector<db::SessionRow>& sessions) {
    std::string out = row_line("ID", "Name", "Calls", "Created At");
    // The columns before the date take 4+2+30+2+5+2 = 45 characters, so 70 dashes leave 25 for the
    // date.
    out += std::string(70, '-') + "\n";
    for (const db::SessionRow& session : sessions) {
        out += row_line(std::to_string(session.id), session.name, std::to_string(session.call_count.value_or(0)),
                        session.created_at);
    }
    return out;
}

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        std::vector<db::SessionRow> sessions;
        {
            // The inner scope ends the connection's life before any output is written.
            db::Connection conn = db::get_existing_connection(parsed.text("--db").value_or(std::string(db::DEFAULT_DB_PATH)));
            sessions = db::recording_roster(conn);
        }
        if (parsed.flag("--json")) {
            // An empty list is still printed as a JSON array, not as the message below.
            Json list = Json::array();
            for (const db::SessionRow& session : sessions) list.push_back(db::to_json(session));
            io.out << json_text::dumps_pretty(list) << "\n";
        } else if (sessions.empty()) {
            io.out << "No recording sessions found.\n";
        } else {
            io.out << format_table(sessions);
        }
        return 0;
    });
}

}  // namespace vexlorin::recording_roster

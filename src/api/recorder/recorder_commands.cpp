// The listing commands of `vxl api record`: sessions, calls, show, search and prune.
#include "api/recorder/recorder_commands.hpp"

#include "api/common/stdio.hpp"
#include "api/recorder/call_display.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/glob_match.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <ostream>

namespace vexlorin::recorder_commands {
namespace {

using call_display::Column;
using db::ApiCallRow;
using db::SessionRow;

// Any count but 1 gets the plural "s": 0 gives "0 calls", 1 gives "1 call".
std::string count_of(std::size_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// A status filter: one code, or a class such as 2xx.
struct StatusFilter {
    // parse_status sets at most one of the two fields; with both empty, calls of every status
    // pass.
    std::optional<std::int64_t> code;
    std::optional<std::int64_t> hundreds;
};

// Empty text gives a filter that restricts nothing. "2XX" sets hundreds to 2, "404" sets code to
// 404, and anything else throws InvalidInput, which guarded() turns into an error line.
StatusFilter parse_status(std::string_view text) {
    StatusFilter filter;
    if (text.empty()) return filter;
    const std::string lowered = text::ascii_lower(text);
    // Only the classes 1xx to 5xx are taken here; "6xx" falls through to the digit check and is
    // rejected there.
    if (lowered.size() == 3 && lowered[0] >= '1' && lowered[0] <= '5' && lowered.substr(1) == "xx") {
        filter.hundreds = lowered[0] - '0';
        return filter;
    }
    // The empty text has already returned, so all_of cannot pass on zero characters. Three digits
    // at most also keeps the number far from any overflow in parse_int.
    const bool digits = text.size() <= 3 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) throw InvalidInput(fmt::format("--status must be a status code or a class such as 2xx, not '{}'", text));
    filter.code = pyvalue::parse_int(text);
    return filter;
}

// A time given as a date or an ISO time; without an offset it is UTC+8, like recorded times.
std::optional<clock::TimePoint> utc8_time(std::string_view text) {
    // Ten characters is the length of YYYY-MM-DD, which stands for midnight UTC+8 at the start of
    // that day. A ten-character text that does not parse this way still gets the two attempts
    // below.
    if (text.size() == 10) {
        if (auto day = clock::parse_iso(fmt::format("{}T00:00:00+08:00", text))) return day;
    }
    // The text is tried with +08:00 appended before it is tried as it stands, so a time without an
    // offset is read as UTC+8 and not by parse_iso's own rule. The last line is for texts the
    // suffix makes unparseable, such as one that already ends in an offset.
    if (auto naive = clock::parse_iso(fmt::format("{}+08:00", text))) return naive;
    return clock::parse_iso(text);
}

// The filters that calls and search share.
struct CallFilter {
    // An empty text or an unset optional switches its criterion off, so a default filter matches
    // every call.
    std::string path;
    std::string method;  // upper case
    StatusFilter status;
    std::string contains;
    std::string actor;
    std::optional<clock::TimePoint> since;

    // The criteria are joined by "and": the first one that fails rejects the call. The body search
    // and the parsing of the timestamp come last, so calls already rejected on a short field skip
    // that work.
    bool matches(const ApiCallRow& call) const {
        // A plain substring test that respects letter case: "/user" matches "/api/users" but not
        // "/api/Users".
        if (!path.empty() && call.path.find(path) == std::string::npos) return false;
        if (!method.empty() && text::ascii_upper(call.method) != method) return false;
        if (status.code && call.status_code != *status.code) return false;
        // Integer division gives the class: 404 / 100 is 4, so the call passes 4xx.
        if (status.hundreds && call.status_code / 100 != *status.hundreds) return false;
        // A call without an actor compares as empty text, so it never matches a named actor.
        if (!actor.empty() && call.actor.value_or("") != actor) return false;
        if (!contains.empty()) {
            // An absent body counts as not containing the text; a hit in either the request or the
            // response is enough.
            const auto has = [&](const std::optional<std::string>& body) {
                return body && body->find(contains) != std::string::npos;
            };
            if (!has(call.request_body_text) && !has(call.response_body_text)) return false;
        }
        if (since) {
            // Recorded times go through the same parser as the option, so both sides share the
            // UTC+8 rule. The bound is inclusive, and a call whose timestamp does not parse is
            // left out once a start time is set.
            const auto at = utc8_time(call.timestamp);
            if (!at || *at < *since) return false;
        }
        return true;
    }
};

// Both option checks, status and since, throw from here, so the callers build the filter before
// they open the database: a mistyped option is reported without touching it. The start time has a
// default because cmd_calls does not offer one.
CallFilter make_filter(const std::string& path, const std::string& method, const std::string& status,
                       const std::string& contains, const std::string& actor, const std::string& since = {}) {
    CallFilter filter{.path = path,
                      .method = text::ascii_upper(method),
                      .status = parse_status(status),
                      .contains = contains,
                      .actor = actor,
                      .since = std::nullopt};
    if (!since.empty()) {
        filter.since = utc8_time(since);
        if (!filter.since) {
            throw InvalidInput(fmt::format("--since must be a date (YYYY-MM-DD) or an ISO time, not '{}'", since));
        }
    }
    return filter;
}

// Takes the list by value: callers pass their full list and keep it intact for totals and for
// collecting session-bound values. The order of the remaining calls is unchanged.
std::vector<ApiCallRow> matching(std::vector<ApiCallRow> calls, const CallFilter& filter) {
    std::erase_if(calls, [&](const ApiCallRow& call) { return !filter.matches(call); });
    return calls;
}

Column<ApiCallRow> id_column() { return {"ID", true, [](const ApiCallRow& c) { return std::to_string(c.id); }}; }
Column<ApiCallRow> seq_column() { return {"SEQ", true, [](const ApiCallRow& c) { return std::to_string(c.seq); }}; }
Column<ApiCallRow> method_column() { return {"METHOD", false, [](const ApiCallRow& c) { return c.method; }}; }
Column<ApiCallRow> status_column() {
    return {"STATUS", true, [](const ApiCallRow& c) { return std::to_string(c.status_code); }};
}
// A call without a duration shows "-", which keeps it apart from one measured at 0 ms.
Column<ApiCallRow> ms_column() {
    return {"MS", true, [](const ApiCallRow& c) { return c.duration_ms ? std::to_string(*c.duration_ms) : "-"; }};
}
Column<ApiCallRow> path_column() { return {"PATH", false, [](const ApiCallRow& c) { return c.path; }}; }

void print_json(std::ostream& out, const Json& doc) { out << json_text::dumps_pretty(doc) << "\n" << std::flush; }

// `calls` masked, with the session-bound values `known_values` of their session masked wherever they stand.
Json masked_calls(const std::vector<ApiCallRow>& calls, const std::vector<std::string>& known_values = {}) {
    // Starting from an explicit array makes an empty result print as an empty list.
    Json out = Json::array();
    for (const auto& call : calls) out.push_back(call_display::masked_call(call, known_values));
    return out;
}

std::string session_title(const SessionRow& session) {
    std::string title = fmt::format("Session #{} {}", session.id, session.name);
    if (session.role && !session.role->empty()) title += fmt::format(" (role {})", *session.role);
    return title;
}

// `--session` of show: "latest" (newest run session), an id, or a name (newest of that name).
SessionRow resolve_session(db::Connection& conn, const std::string& ref, const std::string& db_path) {
    // The order of these steps decides ambiguous references: "latest" is tested first, so it
    // always means the newest run session, even if a session bears that name. An id then goes
    // before a name.
    if (ref.empty() || ref == "latest") {
        const auto runs = db::list_run_sessions(conn);
        if (runs.empty()) throw InvalidInput(fmt::format("no run-* session in {}", db_path));
        return db::require_session(conn, runs.front().id);
    }
    const bool digits = std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Every number of up to 18 digits fits in 64 bits, so std::stoll below cannot go out of range.
    // A longer run of digits is treated as a name only.
    const bool is_id = digits && ref.size() <= 18;
    if (is_id) {
        // With "12", the session whose id is 12 wins; a session named "12" is found by the loop
        // below only when no such id exists.
        if (auto session = db::get_session(conn, std::stoll(ref))) return *session;
    }
    for (const auto& session : db::recording_roster(conn)) {
        if (session.name == ref) return db::require_session(conn, session.id);
    }
    // A number that names no session is an id that does not exist.
    if (is_id) return db::require_session(conn, std::stoll(ref));
    throw InvalidInput(fmt::format("session '{}' not found", ref));
}

// Runs `body`; our errors become one "Error:" line and status 1.
template <class Body>
int guarded(const stdio::Io& io, Body&& body) {
    // An early return inside `body` still ends in status 0, so "nothing found" is a success.
    // Exceptions that are not an Error pass through to the caller.
    try {
        body();
        return 0;
    } catch (const Error& e) {
        // Output already written is flushed first, so that it comes before the error line when
        // both streams reach the same console.
        io.out << std::flush;
        stdio::print_error(io.err, e.what());
        return 1;
    }
}

}  // namespace

// An empty roster is reported as a plain line with status 0, not as an error.
int cmd_sessions(const SessionsOptions& options, const stdio::Io& io) {
    return guarded(io, [&] {
        auto conn = db::get_existing_connection(options.db);
        const auto sessions = db::recording_roster(conn);
        if (sessions.empty()) {
            io.out << fmt::format("No sessions in {}.\n", options.db);
            return;
        }
        const std::vector<Column<SessionRow>> columns = {
            {"ID", true, [](const SessionRow& s) { return std::to_string(s.id); }},
            {"NAME", false, [](const SessionRow& s) { return s.name; }},
            {"ROLE", false, [](const SessionRow& s) { return call_display::or_dash(s.role); }},
            {"CALLS", true, [](const SessionRow& s) { return std::to_string(s.call_count.value_or(0)); }},
            {"CREATED (UTC)", false, [](const SessionRow& s) { return s.created_at; }},
            {"BASE URL", false, [](const SessionRow& s) { return call_display::or_dash(s.base_url); }},
        };
        io.out << call_display::render_table(columns, sessions) << std::flush;
    });
}

// The heading counts matches against the whole session, for example "Session #4 smoke: 2 of 9
// calls". With JSON only the array is printed, without a heading, so the output stays parseable.
int cmd_calls(const CallsOptions& options, const stdio::Io& io) {
    return guarded(io, [&] {
        const CallFilter filter =
            make_filter(options.path, options.method, options.status, options.contains, options.actor);
        auto conn = db::get_existing_connection(options.db);
        const SessionRow session = db::require_session(conn, options.session_id);
        // The whole session is loaded before filtering, because both the total and the values to
        // mask come from all its calls: a token sent in a call that the filter drops may still
        // appear in one that is shown.
        const auto all = db::get_api_calls(conn, session.id);
        const auto calls = matching(all, filter);
        if (options.json) return print_json(io.out, masked_calls(calls, call_display::session_bound_values(all)));
        io.out << fmt::format("{}: {} of {}\n", session_title(session), calls.size(), count_of(all.size(), "call"));
        if (calls.empty()) return;
        const std::vector<Column<ApiCallRow>> columns = {
            id_column(), seq_column(), method_column(), status_column(), ms_column(),
            {"ACTOR", false, [](const ApiCallRow& c) { return call_display::or_dash(c.actor); }}, path_column()};
        io.out << call_display::render_table(columns, calls) << std::flush;
    });
}

// A dry run and a real one take the same path and print the same table; only the mode passed to
// prune_run_sessions and the verb in the heading differ.
int cmd_prune(const PruneOptions& options, const stdio::Io& io) {
    return guarded(io, [&] {
        auto conn = db::get_existing_connection(options.db);
        const auto mode = options.dry_run ? db::PruneMode::dry_run : db::PruneMode::apply;
        // A negative number counts as 0, and the messages below print this clamped value.
        const std::int64_t keep = std::max<std::int64_t>(options.keep, 0);
        const auto doomed = db::prune_run_sessions(conn, keep, mode);
        if (doomed.empty()) {
            // Nothing was selected, so this count is the number of run sessions that exist.
            const auto runs = db::list_run_sessions(conn);
            io.out << fmt::format("Nothing to prune: {}, keeping the newest {}.\n", count_of(runs.size(), "run session"),
                                     keep);
            return;
        }
        io.out << fmt::format("{} {} (keeping the newest {}):\n", options.dry_run ? "Would delete" : "Deleted",
                                 count_of(doomed.size(), "run session"), keep);
        const std::vector<Column<SessionRow>> columns = {
            {"ID", true, [](const SessionRow& s) { return std::to_string(s.id); }},
            {"NAME", false, [](const SessionRow& s) { return s.name; }},
            {"CREATED (UTC)", false, [](const SessionRow& s) { return s.created_at; }},
        };
        io.out << call_display::render_table(columns, doomed) << std::flush;
    });
}

// Shows one call in detail when a call id is given, in which case the session and test options are
// not looked at; otherwise it lists the calls of one session.
int cmd_show(const ShowOptions& options, const stdio::Io& io) {
    return guarded(io, [&] {
        auto conn = db::get_existing_connection(options.db);
        if (options.call_id) {
            const auto call = db::get_api_call(conn, *options.call_id);
            if (!call) throw InvalidInput(fmt::format("call #{} not found", *options.call_id));
            // Only what the session sends carries its CSRF and nonce values: its answers stay unread.
            const auto known = call_display::session_bound_values(
                db::get_api_calls(conn, call->session_id, db::CallFields::request_side));
            if (options.json) return print_json(io.out, call_display::masked_call(*call, known));
            io.out << call_display::call_detail_text(*call, known) << std::flush;
            return;
        }
        const SessionRow session = resolve_session(conn, options.session, options.db);
        auto calls = db::get_api_calls(conn, session.id);
        // The total and the session-bound values must be taken before erase_if shrinks the list:
        // the heading needs the full count, and masking needs values from calls that the test
        // filter removes.
        const std::size_t total = calls.size();
        const auto known = call_display::session_bound_values(calls);
        if (!options.test.empty()) {
            // A call recorded without a test id never matches a pattern, not even "*".
            std::erase_if(calls, [&](const ApiCallRow& c) {
                return !c.test_id || !glob_match::fnmatch(*c.test_id, options.test);
            });
        }
        if (options.json) return print_json(io.out, Json{{"session", db::to_json(session)}, {"calls", masked_calls(calls, known)}});
        // The line break is written separately, after the optional suffix, so the heading stays on
        // one line.
        io.out << fmt::format("{}: {} of {}", session_title(session), calls.size(), count_of(total, "call"));
        if (!options.test.empty()) io.out << fmt::format(" matching test '{}'", options.test);
        io.out << "\n";
        if (calls.empty()) return;
        const std::vector<Column<ApiCallRow>> columns = {
            id_column(), seq_column(), method_column(), status_column(), ms_column(),
            {"TEST", false, [](const ApiCallRow& c) { return call_display::or_dash(c.test_id); }}, path_column()};
        io.out << call_display::render_table(columns, calls) << std::flush;
    });
}

// Walks the sessions one at a time until the limit is reached, so sessions after that point are
// never loaded.
int cmd_search(const SearchOptions& options, const stdio::Io& io) {
    return guarded(io, [&] {
        if (options.limit < 1) throw InvalidInput(fmt::format("--limit must be at least 1, not {}", options.limit));
        const CallFilter filter = make_filter(options.path, options.method, options.status, options.contains,
                                              options.actor, options.since);
        auto conn = db::get_existing_connection(options.db);
        std::vector<std::int64_t> session_ids;
        if (options.session_id) {
            // require_session is called for its check as well: an unknown id ends in an error
            // instead of an empty result.
            session_ids.push_back(db::require_session(conn, *options.session_id).id);
        } else {
            for (const auto& session : db::recording_roster(conn)) session_ids.push_back(session.id);
        }
        // Newest session first, each in recorded order.
        std::vector<ApiCallRow> found;
        // JSON entries are built inside the loop because the values to mask belong to one session;
        // once calls of several sessions are mixed in `found`, that link is gone.
        Json shown = Json::array();
        for (const auto id : session_ids) {
            const auto calls = db::get_api_calls(conn, id);
            // Collected from the unfiltered calls, so values seen only in calls that do not match
            // are masked too.
            const auto known = call_display::session_bound_values(calls);
            for (auto& call : matching(calls, filter)) {
                if (static_cast<std::int64_t>(found.size()) >= options.limit) break;
                // Masking has to come before the move on the next line, which leaves `call`
                // without its contents.
                if (options.json) shown.push_back(call_display::masked_call(call, known));
                found.push_back(std::move(call));
            }
            // The inner break leaves only the current session, so the limit is tested again here.
            // With a limit of 3, two matches in the first session and one in the second, a third
            // session is not read.
            if (static_cast<std::int64_t>(found.size()) >= options.limit) break;
        }
        if (options.json) return print_json(io.out, shown);
        // The count stops at the limit, so "50 calls found (limit 50)" can mean that more calls
        // match.
        io.out << fmt::format("{} found (limit {})\n", count_of(found.size(), "call"), options.limit);
        if (found.empty()) return;
        const std::vector<Column<ApiCallRow>> columns = {
            id_column(),
            {"SESSION", true, [](const ApiCallRow& c) { return std::to_string(c.session_id); }},
            seq_column(),
            {"TIME (UTC+8)", false, [](const ApiCallRow& c) { return c.timestamp; }},
            method_column(),
            status_column(),
            {"ACTOR", false, [](const ApiCallRow& c) { return call_display::or_dash(c.actor); }},
            {"URL", false, [](const ApiCallRow& c) { return call_display::call_url(c); }}};
        io.out << call_display::render_table(columns, found) << std::flush;
    });
}

}  // namespace vexlorin::recorder_commands

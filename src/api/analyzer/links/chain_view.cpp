/*
 * Reports, for one recorded call, where its parameter values came from and which earlier
 * state-creating call it seems to depend on. The command line handler and collect_links share one
 * collector, which reads the database rows first and then builds a JSON view with three members:
 * target, param_links and prior_call. That view is either printed as JSON or turned into text by
 * _format_human. Links are not detected here: stored ones are read and extended with details of
 * their source call, while the prior call is inferred afresh on each run.
 */
#include "api/analyzer/links/chain_view.hpp"

#include "api/analyzer/blueprints/_blueprint_parts.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/leaf_walker.hpp"
#include "api/common/stdio.hpp"
#include "api/recorder/call_display.hpp"
#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"

#include <fmt/format.h>

#include <ostream>

namespace vexlorin::chain_view {
namespace {

using arg_parse::ValueKind;

constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--db", "", "DB", ValueKind::path, "SQLite 数据库路径"},
    {"--call-id", "", "CALL_ID", ValueKind::integer, "目标 call ID", true},
    {"--json", "", "", ValueKind::flag, "以 JSON 输出"},
};

constexpr arg_parse::Parser PARSER{"vxl api analyze links", "按 call_id 展示单条调用的 param_links + prior_call 推断",
                                   OPTIONS};

// A member in its plain text form; a missing member reads as None.
std::string field(const Json& doc, std::string_view key) {
    const auto it = doc.find(key);
    return it == doc.end() ? "None" : pyvalue::str(*it);
}

// The member's text, or `fallback` when it is missing, null or empty.
std::string field_or(const Json& doc, std::string_view key, std::string_view fallback) {
    // Only a missing member, null and "" take the fallback: 0 and false are values and are printed
    // as such.
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
        return std::string(fallback);
    }
    return pyvalue::str(*it);
}

// A missing status reads as None and a missing actor as "-", for example "Call #12  POST /users  →
// None  (session #3, actor=-)".
std::string target_line(const Json& target) {
    return fmt::format("Call #{}  {} {}  → {}  (session #{}, actor={})", field(target, "id"), field(target, "method"),
                       field(target, "path"), field(target, "status_code"), field(target, "session_id"),
                       field_or(target, "actor", "-"));
}

// Two decimals, so 0.5 prints as 0.50; a link without a numeric confidence gets a dash rather than
// a zero, which would read as a real score.
std::string confidence_text(const Json& link) {
    const auto it = link.find("confidence");
    if (it == link.end() || !it->is_number() || it->is_boolean()) return "—";
    return fmt::format("{:.2f}", it->get<double>());
}

std::string link_line(const Json& link) {
    const auto matched = link.find("matched_value");
    const std::string value = (matched == link.end() || !matched->is_string()) ? field(link, "matched_value")
                                                                                : pyvalue::repr(*matched);
    const auto confirmed = link.find("is_confirmed");
    const bool is_confirmed = confirmed != link.end() && pyvalue::truthy(*confirmed);
    return fmt::format("  [{}]{} {}.{}={}  ←  #{} {} {}  .{}", confidence_text(link), is_confirmed ? "*" : " ",
                       field_or(link, "target_location", ""), field_or(link, "target_field", ""), value,
                       field(link, "source_call_id"), field_or(link, "source_method", "?"),
                       field_or(link, "source_path", "?"), field_or(link, "source_field", "?"));
}

// The link of `row` with the method, path and actor of its source call when that call is in
// the target's session.
Json enriched_link(const db::ParamLinkRow& row, const _blueprint_parts::CallMap& call_map) {
    Json link = db::to_json(row);
    // Null when the source is not in the map, which holds the target's session only. The link is
    // still reported, with its three source members null.
    const _blueprint_parts::CallOutline* source = call_map.outline(row.source_call_id);
    link["source_method"] = source ? Json(source->method) : Json(nullptr);
    link["source_path"] = source ? Json(source->path) : Json(nullptr);
    link["source_actor"] = (source && source->actor) ? Json(*source->actor) : Json(nullptr);
    // A credential that flowed between calls is shown masked; the stored link stays as it is.
    if (row.matched_value) {
        // Without an outline the source's method and status are unknown, so the value is not
        // treated as a created record's id.
        const bool created =
            source != nullptr && secrets::is_created_record_id(source->method, source->status_code, row.source_field);
        const std::string shown = secrets::shown_link_value(leaf_walker::leaf_name(row.target_field),
                                                            leaf_walker::leaf_name(row.source_field), *row.matched_value,
                                                            created);
        if (shown != *row.matched_value) link["matched_value"] = shown;
    }
    return link;
}

// The row is kept beside the view because main needs it twice: an empty `target` decides the exit
// status, and the masking works on the row, not on its JSON.
struct Collected {
    std::optional<db::ApiCallRow> target;
    Json view;
    // With `with_known_values`: what the target's session sends under CSRF and nonce names.
    std::vector<std::string> known_values;
};

Collected collect(const std::filesystem::path& db_path, std::int64_t call_id, bool with_known_values = false) {
    Collected out;
    std::vector<db::ParamLinkRow> links;
    _blueprint_parts::CallMap call_map;
    {
        // The connection lives only in this block, so every database read has to happen here; the
        // JSON below is built from rows already in memory.
        db::Connection conn = db::get_existing_connection(db_path);
        out.target = db::get_api_call(conn, call_id);
        if (!out.target) {
            // All three members are present even for an unknown call, since _format_human indexes
            // them without checking.
            out.view = Json{{"target", nullptr}, {"param_links", Json::array()}, {"prior_call", nullptr}};
            return out;
        }
        if (with_known_values) {
            // Only what the session sends carries its CSRF and nonce values: its answers stay unread.
            out.known_values = call_display::session_bound_values(
                db::get_api_calls(conn, out.target->session_id, db::CallFields::request_side));
        }
        links = db::get_links_for_call(conn, call_id);
        // The links' sources are shown by method, path and actor, and the prior call is chosen by
        // outline fields alone: only the chosen one is read whole.
        {
            std::vector<_blueprint_parts::CallOutline> outlines;
            for (const db::ApiCallRow& call : db::get_api_calls(conn, out.target->session_id, db::CallFields::outline)) {
                outlines.push_back(_blueprint_parts::outline_of(call));
            }
            call_map = _blueprint_parts::CallMap(std::move(outlines));
        }
        if (const db::ApiCallRow* source = _blueprint_parts::_stateful_source(*out.target, call_map)) {
            // The id is copied before the insert below changes the map, and `source` is not used
            // after that.
            const std::int64_t source_id = source->id;
            if (std::optional<db::ApiCallRow> whole = db::get_api_call(conn, source_id)) {
                call_map.insert(std::move(*whole));
            }
        }
    }
    Json param_links = Json::array();
    for (const db::ParamLinkRow& row : links) param_links.push_back(enriched_link(row, call_map));
    // Has to follow the insert above, so that the inference finds the chosen call whole and not
    // just its outline. If that second read returned nothing, the outline is what it works from.
    const std::optional<Json> prior = _blueprint_parts::_infer_stateful_dependency(*out.target, call_map);
    out.view = Json{{"target", db::to_json(*out.target)},
                    {"param_links", std::move(param_links)},
                    {"prior_call", prior ? *prior : Json(nullptr)}};
    return out;
}

}  // namespace

Json collect_links(const std::filesystem::path& db_path, std::int64_t call_id) {
    return collect(db_path, call_id).view;
}

std::string _format_human(const Json& result) {
    // `result` is const, and operator[] on a const JSON object requires the key to exist, so
    // callers must pass a view with all three members.
    const Json& target = result["target"];
    if (target.is_null()) return "Call not found.";
    std::vector<std::string> lines{target_line(target), ""};
    const Json& links = result["param_links"];
    lines.push_back(fmt::format("Detected param_links: {}", links.size()));
    if (links.empty()) lines.emplace_back("  (none — analyzer didn't find any incoming param_link)");
    for (const Json& link : links) lines.push_back(link_line(link));
    lines.emplace_back("");
    const Json& prior = result["prior_call"];
    if (pyvalue::truthy(prior)) {
        lines.emplace_back("Stateful prior_call inference:");
        lines.push_back(fmt::format("  → #{} {} {}  (resource={}, ref_field={})", field(prior, "source_call_id"),
                                    field(prior, "method"), field(prior, "path"), field(prior, "resource_name"),
                                    field(prior, "ref_field")));
        // The checks come before the indexing for the same reason: a const lookup of an absent key
        // is not allowed.
        if (prior.is_object() && prior.contains("description") && pyvalue::truthy(prior["description"])) {
            lines.push_back(fmt::format("    {}", pyvalue::str(prior["description"])));
        }
    } else {
        lines.emplace_back("Stateful prior_call inference: (none)");
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\n") + lines[i];
    return out;
}

const arg_parse::Parser& command_line() { return PARSER; }

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        // Dereferenced unchecked: this relies on the parser refusing a command line that lacks
        // --call-id.
        const std::int64_t call_id = *parsed.integer("--call-id");
        const std::filesystem::path db_path = parsed.text("--db").value_or(std::string(db::DEFAULT_DB_PATH));
        // The session's known values serve only the masking of the JSON output, so the text report
        // skips that extra read.
        Collected result = collect(db_path, call_id, parsed.flag("--json"));
        // An unknown call writes nothing to `out`, even with --json: the message goes to `err` and
        // the status is 1.
        if (!result.target) {
            io.err << fmt::format("Call #{} not found.\n", call_id) << std::flush;
            return 1;
        }
        if (parsed.flag("--json")) {
            // Shown with the call's credentials masked, and the values its session sends under
            // CSRF and nonce names wherever they stand; the stored row stays as it is.
            result.view["target"] = call_display::masked_call(*result.target, result.known_values);
            io.out << json_text::dumps_pretty(result.view) << "\n";
        } else {
            io.out << _format_human(result.view) << "\n";
        }
        return 0;
    });
}

}  // namespace vexlorin::chain_view

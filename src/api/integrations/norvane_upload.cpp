/*
 * Pushes the rows exported from a project's cases to a REST service described by the norvane.api
 * section of brantiq.yaml, printing the requests instead unless --apply is given. The command line
 * becomes options for push, which settles everything that concerns the whole run before the first
 * request: contract, base URL, repeated ids and headers. Each row is then searched by its external
 * id and sent as an update when a case is found, as a create otherwise. The shared PushContext
 * carries the resolved headers and the secret values taken from them, so that error lines can hide
 * those values when an answer echoes them.
 */
#include "api/integrations/norvane_upload.hpp"

#include "api/analyzer/project/case_exporter.hpp"
#include "api/analyzer/project/case_exporter_fields.hpp"
#include "api/analyzer/project/suite_layout.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>

namespace vexlorin::norvane_upload {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ARROW = " \xE2\x86\x92 HTTP ";

using case_exporter::fields::member;

// The plain text form of a set contract value; `fallback` when unset.
std::string setting(const Json& contract, std::string_view key, std::string_view fallback = "") {
    // A value that is present but not truthy counts as unset and gives the fallback.
    const Json& value = member(contract, key);
    return pyvalue::truthy(value) ? pyvalue::str(value) : std::string(fallback);
}

// The row's external id: the text of its cell in `id_column`; empty when it has none.
std::string external_id_of(const Json& row, const std::string& id_column) {
    // Ids are handled as text from here on, both when looking for repeats and when matching the
    // service's answer.
    const Json& cell = member(row, id_column);
    return cell.is_null() ? std::string() : pyvalue::str(cell);
}

// One line per external id that more than one row holds: pushed, the later row would update
// the case the earlier one created.
std::vector<std::string> repeated_external_ids(const Json& rows, const std::string& id_column) {
    // The map finds the rows of an id, while `order` remembers the ids by first appearance so that
    // the report follows the rows. Ids A, B, A give one line, for A, held by rows 1, 3.
    std::map<std::string, std::vector<std::size_t>> positions;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string id = external_id_of(rows[i], id_column);
        // Rows without an id cannot clash; _push_one skips them later.
        if (id.empty()) continue;
        auto& rows_of_id = positions[id];
        // An empty list means the id is new, so this test has to come before the position is
        // added.
        if (rows_of_id.empty()) order.push_back(id);
        rows_of_id.push_back(i + 1);
    }
    std::vector<std::string> lines;
    for (const std::string& id : order) {
        const auto& rows_of_id = positions[id];
        if (rows_of_id.size() < 2) continue;
        lines.push_back(fmt::format("external id {} (column {}) is held by rows {}", id, id_column,
                                    fmt::join(rows_of_id, ", ")));
    }
    return lines;
}

// Base URL and path: no doubled slash between them.
std::string join_url(std::string_view base_url, std::string_view path) {
    // Only the end of the base is trimmed and no slash is added, so the path has to bring its own:
    // "/v1/" and "/cases" give "/v1/cases".
    return text::rstrip(base_url, "/") + std::string(path);
}

// Secrets shorter than this are left to the name rule: masking every "1" or "ab" of an
// answer would garble it.
constexpr std::size_t SHORTEST_MASKED_SECRET = 4;

// Both the URL and the answer are masked here because push prints the line as it is.
std::string error_line(const PushContext& context, std::string_view method, std::string_view target,
                       const Answer& answer) {
    return fmt::format("error: {} {}{}{} {}", method, display_url(target), ARROW, answer.status,
                       _mask_answer(answer, context.secret_values));
}

// A value put into one segment of the update path, percent-encoded; nullopt when no encoding
// keeps it inside its segment.
std::optional<std::string> path_segment_value(const std::string& value) {
    // Dots are not changed by percent-encoding, and an encoded slash may be decoded again before
    // the path is matched, so these values are refused. Others are encoded with no character
    // exempted: "a b" becomes "a%20b".
    if (value.find('/') != std::string::npos || value == "." || value == "..") return std::nullopt;
    return url::quote(value, "");
}

struct FilledPath {
    std::string path;
    // Empty on success. When set, `path` holds only the part built before the refused field and
    // must not be used.
    std::string refused;  // the field whose value cannot go into a path
};

// `template_text` with each {name} replaced by the found case's field; {{ and }} are braces.
FilledPath fill_update_path(std::string_view template_text, const Json& found) {
    // A malformed template throws, since it would fail for other rows as well, while an unsuitable
    // value in the found case is returned as `refused` and fails just that row. With id 42,
    // "/cases/{id}/v{{1}}" becomes "/cases/42/v{1}".
    FilledPath result;
    for (std::size_t i = 0; i < template_text.size(); ++i) {
        const char c = template_text[i];
        if (c == '}') {
            if (i + 1 < template_text.size() && template_text[i + 1] == '}') {
                result.path += '}';
                ++i;
                continue;
            }
            throw InvalidInput("brantiq.yaml::norvane.api.case_update_path: single '}' encountered");
        }
        if (c != '{') {
            result.path += c;
            continue;
        }
        if (i + 1 < template_text.size() && template_text[i + 1] == '{') {
            result.path += '{';
            ++i;
            continue;
        }
        const auto close = template_text.find('}', i + 1);
        if (close == std::string_view::npos) {
            throw InvalidInput("brantiq.yaml::norvane.api.case_update_path: single '{' encountered");
        }
        const std::string name(template_text.substr(i + 1, close - i - 1));
        std::string value;
        if (found.contains(name)) {
            value = pyvalue::str(found[name]);
        } else if (name != "id") {
            throw InvalidInput(fmt::format(
                "brantiq.yaml::norvane.api.case_update_path: placeholder {{{}}} names no field of the found case",
                name));
        }
        const auto encoded = path_segment_value(value);
        if (!encoded) {
            result.refused = name;
            return result;
        }
        result.path += *encoded;
        // Leaves i on the closing brace, which the loop's ++i then steps over; otherwise it would
        // be read as a single '}' and throw.
        i = close;
    }
    return result;
}

// The element of a search answer that stands for the row: the first object whose external-id
// field equals `external_id`, else the first element when it is an object without that field.
std::optional<Json> pick_found(const Json& items, std::string_view id_field, std::string_view external_id) {
    // Prefers an exact match anywhere in the list, so a service that searches loosely and puts
    // other cases first still leads to the right one.
    for (const Json& item : items) {
        if (item.is_object() && item.contains(id_field) && pyvalue::str(item[std::string(id_field)]) == external_id) {
            return item;
        }
    }
    // Needs a non-empty list, which the truthy test in _search_existing provides. A first element
    // that carries the field with another value is a different case: searching for 7 and getting
    // only 70 gives nullopt, and so a create.
    const Json& first = items.front();
    if (first.is_object() && !first.contains(id_field)) return first;
    return std::nullopt;
}

}  // namespace

Json _load_api_contract(const fs::path& project_dir) {
    const Json config = case_exporter::_load_norvane_config(project_dir);
    const Json& api = member(config, "api");
    // A missing, empty or non-object section becomes the same empty object, the one condition push
    // has to test. The section is copied out, as `config` ends with this call.
    return api.is_object() && !api.empty() ? api : Json::object();
}

// The default content type is set first so that a configured "Content-Type" replaces it.
// InvalidInput thrown while a value is expanded ends the push with code 2, before any request.
Json _resolve_headers(const Json& contract, std::ostream& warnings) {
    Json headers = Json::object();
    headers["Content-Type"] = "application/json";
    const Json& configured = member(contract, "headers");
    if (!configured.is_object()) return headers;
    for (const auto& [name, value] : configured.items()) {
        // A header set to null is not sent at all.
        if (value.is_null()) continue;
        const std::string raw = pyvalue::str(value);
        const std::string key = fmt::format("norvane.api.headers.{}", name);
        // Tested on the text as configured: once expanded, a value from the environment could not
        // be told from one written in clear. The warning names the header, not its value.
        if (!settings::has_env_reference(raw) && !raw.empty() && secrets::is_sensitive_header(name)) {
            warnings << fmt::format(
                "warning: brantiq.yaml::{} is written in clear; use ${{NAME}} to take it from the environment\n", key);
        }
        headers[name] = settings::expand_env_reference(raw, "brantiq.yaml", key, settings::EnvReferences::anywhere);
    }
    return headers;
}

Json _mask_headers(const Json& headers) { return secrets::mask_headers(headers); }

// Needs both forms of each header: the contract shows whether the value refers to the environment,
// and `headers` holds the expanded text that was really sent. A header counts as secret if its
// name says so or if it uses such a reference.
std::vector<std::string> _secret_header_values(const Json& contract, const Json& headers) {
    std::vector<std::string> values;
    const Json& configured = member(contract, "headers");
    if (!configured.is_object()) return values;
    for (const auto& [name, value] : configured.items()) {
        if (value.is_null() || !headers.contains(name)) continue;
        if (!secrets::is_sensitive_header(name) && !settings::has_env_reference(pyvalue::str(value))) continue;
        const std::string sent = pyvalue::str(headers[name]);
        values.push_back(sent);
        // "Bearer <token>": an answer may echo the credential without its scheme.
        const auto blank = sent.rfind(' ');
        // For "Bearer abcd1234" both the whole text and "abcd1234" are kept.
        if (blank != std::string::npos) values.push_back(sent.substr(blank + 1));
    }
    // Applied after the split, so a short token is dropped even when the full header text is long
    // enough. It also removes empty values, which _mask_answer would otherwise find at each
    // position.
    std::erase_if(values, [](const std::string& v) { return text::length(v) < SHORTEST_MASKED_SECRET; });
    // Longest first, so a value is masked whole before a part of it is looked for.
    std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::string _mask_answer(const Answer& answer, const std::vector<std::string>& secret_values) {
    // Masking goes from structure to plain text: a structured body is first masked as a document,
    // then header-like lines are masked in its text form, and finally the known secret values are
    // replaced wherever they still appear.
    std::string shown = pyvalue::str(answer.body.is_structured() ? secrets::mask_document(answer.body) : answer.body);
    shown = secrets::mask_header_lines(shown);
    for (const std::string& secret : secret_values) {
        const std::string masked = secrets::mask(secret);
        // The search resumes behind the inserted mask, so a mask that happens to contain the
        // secret cannot keep the loop going forever.
        for (std::size_t at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at + masked.size())) {
            shown.replace(at, secret.size(), masked);
        }
    }
    return shown;
}

// Without a field map the row is sent unchanged. With one, only the mapped fields are sent, so a
// column the map leaves out does not reach the service.
Json _map_row_to_payload(const Json& row, const Json& contract) {
    const Json& field_map = member(contract, "field_map");
    if (!field_map.is_object() || field_map.empty()) return row;
    Json body = Json::object();
    for (const auto& [remote, source] : field_map.items()) {
        // A text that names a column of the row is replaced by that cell; anything else is sent as
        // a constant. With a "title" column, {"name": "title", "type": 1} sends the row's title as
        // "name" and 1 as "type".
        const bool is_column = source.is_string() && row.contains(source.get<std::string>());
        body[remote] = is_column ? row[source.get<std::string>()] : source;
    }
    return body;
}

// Removes a user and password from the URL before the rest is masked, so the result is for
// printing and not for sending.
std::string display_url(std::string_view raw) {
    std::string shown(raw);
    const auto scheme_end = shown.find("://");
    if (scheme_end != std::string::npos) {
        const std::size_t start = scheme_end + 3;
        // The host part ends at the first '/', '?' or '#', or at the end of the text. The search
        // for '@' runs backwards from there, so a password containing '@' is removed whole and an
        // '@' in the path is left alone: after the scheme, "u:p@h/a@b" becomes "h/a@b".
        const std::size_t end = std::min(shown.find_first_of("/?#", start), shown.size());
        const auto at = shown.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end) shown.erase(start, at + 1 - start);
    }
    return secrets::mask_url(shown);
}

// An empty outcome means that no case was found and leads _push_one to create one. Only a set
// `error` stops the row.
SearchOutcome _search_existing(const PushContext& context, std::string_view external_id_value, std::ostream& out) {
    const std::string search_path = setting(context.contract, "case_search_path");
    if (search_path.empty()) return {};
    const std::string field = setting(context.contract, "search_query_field", context.external_id_key);
    std::string target = join_url(context.base_url, search_path);
    // The configured path may already have a query: "/cases?project=3" is continued with
    // "&number=12", while plain "/cases" gets "?number=12".
    target += target.find('?') != std::string::npos ? "&" : "?";
    target += fmt::format("{}={}", url::quote(field, ""), url::quote(external_id_value, ""));
    // The search is only printed, as a dry run sends nothing; the row then goes on as not found.
    if (context.is_dry_run) {
        out << fmt::format("[dry-run] GET {}\n", display_url(target));
        return {};
    }
    const Answer answer = _send("GET", target, context.headers, nullptr, context.timeout);
    // A failed search must not turn into a create: that would add a duplicate on every run.
    if (answer.status >= 300) return SearchOutcome{.error = error_line(context, "GET", target, answer)};
    if (!answer.body.is_object()) return {};
    // The first of these keys with a truthy value decides. An empty "data" is passed over, so a
    // filled "items" beside it is still used.
    for (const char* key : {"data", "items", "list"}) {
        const Json& value = member(answer.body, key);
        if (!pyvalue::truthy(value)) continue;
        if (!value.is_array()) return {};
        return SearchOutcome{.found = pick_found(value, field, external_id_value)};
    }
    return {};
}

// Turns one row into one outcome. HTTP failures come back as `failed`, so push carries on with the
// next row, whereas an exception leaves the loop there and ends the run.
RowOutcome _push_one(const Json& row, const PushContext& context, std::ostream& out) {
    const std::string id_column = setting(context.contract, "external_id_column", "number");
    const std::string external_id = external_id_of(row, id_column);
    // Without an id the row could not be found again on a later run, so it is skipped before
    // anything is searched or sent.
    if (external_id.empty()) return {RowResult::skipped, "skip: row missing " + id_column};

    const Json body = _map_row_to_payload(row, context.contract);
    const SearchOutcome search = _search_existing(context, external_id, out);
    if (!search.error.empty()) return {RowResult::failed, search.error};

    std::string method;
    std::string target;
    if (search.found) {
        // The path is filled from the case the service returned, not from the row, because the
        // service's own id is known only there.
        const FilledPath filled = fill_update_path(setting(context.contract, "case_update_path"), *search.found);
        if (!filled.refused.empty()) {
            return {RowResult::failed,
                    fmt::format("error: remote case field '{}' of {} holds '/' or is a dot segment; not put into "
                                "the update path",
                                filled.refused, external_id)};
        }
        target = join_url(context.base_url, filled.path);
        method = text::ascii_upper(setting(context.contract, "case_update_method", "PUT"));
    } else {
        target = join_url(context.base_url, setting(context.contract, "case_create_path"));
        method = text::ascii_upper(setting(context.contract, "case_create_method", "POST"));
    }
    // The search finds nothing in a dry run, so the request shown here is the create one, even for
    // a case that already exists remotely. Headers are printed masked, the body as it would be
    // sent.
    if (context.is_dry_run) {
        out << fmt::format("[dry-run] {} {}\n", method, display_url(target));
        out << fmt::format("[dry-run] headers: {}\n", pyvalue::repr(_mask_headers(context.headers)));
        out << fmt::format("[dry-run] body: {}\n", json_text::dumps_pretty(body));
        return {RowResult::dry_run, "dry-run"};
    }
    const Answer answer = _send(method, target, context.headers, body, context.timeout);
    // A redirect that ended the exchange did not reach the service's handler: not a success.
    if (answer.status >= 300) return {RowResult::failed, error_line(context, method, target, answer)};
    return {search.found ? RowResult::updated : RowResult::created,
            fmt::format("ok: {} {}{}{}", method, display_url(target), ARROW, answer.status)};
}

// Returns 0 when no row failed or there was nothing to push, 1 when at least one row failed, and 2
// when the run was refused before the first request.
int push(const PushOptions& options, std::ostream& out, std::ostream& err) {
    const Json contract = _load_api_contract(options.project_dir);
    if (contract.empty()) {
        err << "brantiq.yaml::norvane.api not configured; aborting.\n" << std::flush;
        return 2;
    }
    // Stripped before the test, so a base URL of blanks alone counts as missing.
    const std::string base_url = text::strip(setting(contract, "base_url"));
    if (base_url.empty()) {
        err << "brantiq.yaml::norvane.api.base_url is required.\n" << std::flush;
        return 2;
    }
    // These warnings are for information: the push goes on after them.
    for (const std::string& warning :
         suite_layout::export_id_warnings(suite_layout::read_case_files(options.project_dir))) {
        err << warning << "\n";
    }
    const Json rows = case_exporter::build_norvane_payload(options.project_dir);
    if (rows.empty()) {
        err << "No Norvane rows to push (project has no cases).\n" << std::flush;
        return 0;
    }
    // Checked over all rows before the first request, so a refusal leaves the service unchanged.
    // The column default has to match the one in _push_one, or the check would look at other ids
    // than those pushed.
    const std::vector<std::string> repeats =
        repeated_external_ids(rows, setting(contract, "external_id_column", "number"));
    if (!repeats.empty()) {
        for (const std::string& line : repeats) err << "refusing to push: " << line << "\n";
        err << "Every row needs an external id of its own; nothing was pushed.\n" << std::flush;
        return 2;
    }
    PushContext context{.contract = contract,
                        .base_url = base_url,
                        .external_id_key = options.external_id_key,
                        .timeout = options.timeout,
                        .is_dry_run = !options.apply};
    // The order matters: the secret values are read from the expanded headers, so these must be in
    // the context first.
    try {
        context.headers = _resolve_headers(contract, err);
        context.secret_values = _secret_header_values(contract, context.headers);
    } catch (const InvalidInput& e) {
        err << e.what() << "\n" << std::flush;
        return 2;
    }
    if (context.is_dry_run) {
        out << fmt::format("[dry-run] base_url: {}\n", display_url(base_url));
        out << fmt::format("[dry-run] external_id_key: {}\n", options.external_id_key);
        out << fmt::format("[dry-run] total rows: {}\n", rows.size());
        out << "Pass --apply to actually send requests.\n";
    }
    int created = 0;
    int updated = 0;
    int failed = 0;
    // Shared by the normal end and the error path, so that both report the same counts. A dry run
    // gets no summary.
    const auto closing_line = [&] {
        if (!context.is_dry_run) {
            out << fmt::format("Norvane push: {} created, {} updated, {} failed.\n", created, updated, failed);
        }
        out << std::flush;
    };
    try {
        for (const Json& row : rows) {
            const RowOutcome outcome = _push_one(row, context, out);
            out << outcome.line << "\n";
            // Each comparison adds 0 or 1. Skipped and dry-run rows enter none of the counts and
            // do not affect the exit code.
            created += outcome.result == RowResult::created;
            updated += outcome.result == RowResult::updated;
            failed += outcome.result == RowResult::failed;
        }
    } catch (const Error&) {
        // The row that threw returned no outcome, so it is counted here. The summary is printed
        // before the error travels on, because earlier rows may already have been created or
        // updated.
        ++failed;
        closing_line();
        throw;
    }
    closing_line();
    return failed > 0 ? 1 : 0;
}

namespace {

// The names and value kinds must agree with the lookups in main. The defaults in the help texts
// are plain words; the real ones are the value_or arguments there, so change both together.
constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--project-dir", "", "PROJECT_DIR", arg_parse::ValueKind::text, "Generated pytest project directory"},
    {"--apply", "", "", arg_parse::ValueKind::flag,
     "Actually send requests. Without this flag the tool only prints payloads."},
    {"--external-id-key", "", "EXTERNAL_ID_KEY", arg_parse::ValueKind::text,
     "Field name used as idempotent external ID (default: number)."},
    {"--timeout", "", "TIMEOUT", arg_parse::ValueKind::number, "HTTP timeout in seconds (default: 10)."},
};
constexpr arg_parse::Parser PARSER{"vxl api norvane",
                                   "Push generated test cases to Norvane via REST (dry-run by default).", OPTIONS};

// weakly_canonical accepts a path whose last parts do not exist yet. If resolving fails, the path
// is used in its absolute form.
fs::path absolute_resolved(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : resolved;
}

}  // namespace

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        // The test below is written as "not greater than 0" so that NaN, for which comparisons are
        // false, is refused as well; infinity is caught by isfinite.
        const double timeout = parsed.number("--timeout").value_or(10.0);
        // curl reads 0 as "no limit" and a negative one is meaningless: refuse both.
        if (!(timeout > 0) || !std::isfinite(timeout)) {
            io.err << arg_parse::usage(PARSER)
                      << fmt::format("{}: error: argument --timeout: must be a positive number of seconds\n",
                                     PARSER.prog)
                      << std::flush;
            return 2;
        }
        // The push is a dry run unless --apply is present, as push sets is_dry_run to the opposite
        // of `apply`.
        const PushOptions options{.project_dir = absolute_resolved(parsed.text("--project-dir").value_or("api_tests")),
                                  .apply = parsed.flag("--apply"),
                                  .external_id_key = parsed.text("--external-id-key").value_or("number"),
                                  .timeout = timeout};
        return push(options, io.out, io.err);
    });
}

}  // namespace vexlorin::norvane_upload

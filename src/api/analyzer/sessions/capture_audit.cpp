/*
 * Checks recorded sessions against the expectations listed in a JSON manifest and reports a
 * verdict per check, per sample and overall. validate_manifest parses the manifest and turns every
 * entry into a Sample before the first audit starts. Each audit then loads the session's calls,
 * derives the call count, base URL, login mode and link count from the recording, and passes each
 * through check. The resulting JSON is either printed as it is or rendered by format_report, and
 * its overall ok decides the exit status.
 */
#include "api/analyzer/sessions/capture_audit.hpp"

#include "api/analyzer/links/linkage_finder.hpp"
#include "api/analyzer/signon/signon_probe.hpp"
#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "api/recorder/call_views.hpp"
#include "api/recorder/db.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ostream>

namespace vexlorin::capture_audit {
namespace {

using arg_parse::ValueKind;

constexpr arg_parse::OptionDef OPTIONS[] = {
    {"--manifest", "", "MANIFEST", ValueKind::text, "Path to the golden manifest JSON"},
    {"--json", "", "", ValueKind::flag, "Print JSON report"},
};

constexpr arg_parse::Parser PARSER{"capture_audit", "Validate golden recording baselines", OPTIONS};

// The reference points into sample, so it is valid only while sample lives. A key holding null
// counts as present.
const Json& required(const Json& sample, std::string_view key) {
    const auto it = sample.find(key);
    if (it == sample.end()) throw InvalidInput(fmt::format("golden sample has no '{}'", key));
    return *it;
}

// int(value) as Python gives it: integers and truth values as they are, floats cut toward zero,
// integer texts read.
std::int64_t session_id_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Casting a double outside the 64-bit range is undefined, so the bound stays just below
        // 2^63, about 9.223e18. NaN, infinities and larger values fall through to the throw; -3.7
        // gives -3.
        if (std::isfinite(number) && std::fabs(number) < 9.2e18) return static_cast<std::int64_t>(std::trunc(number));
    }
    if (value.is_string()) {
        if (const auto number = pyvalue::parse_int(value.get_ref<const std::string&>())) return *number;
    }
    throw InvalidInput(fmt::format("golden sample session_id is not an integer: {}", pyvalue::repr(value)));
}

// A key the manifest leaves out is compared with itself, so it passes and the report shows the
// actual value as expected. An explicit null is a real expectation and passes only when the actual
// value is null. With 12 calls and call_count 10, ok is false.
Json check(const Json& actual, const Json& expected, std::string_view key) {
    const Json wanted = expected.contains(key) ? expected[std::string(key)] : actual;
    return Json{{"ok", pyvalue::equal(actual, wanted)}, {"actual", actual}, {"expected", wanted}};
}

}  // namespace

namespace {

// One sample of the manifest, read and checked before anything is opened.
struct Sample {
    // Kept as JSON because the manifest may give a name of any type; format_report turns it into
    // text.
    Json name;
    // The path as the manifest spells it, repeated in the result, while db_path is the one used to
    // open the database.
    Json db_value;
    std::filesystem::path db_path;
    std::int64_t session_id = 0;
    Json expected;
};

Sample read_sample(const Json& sample) {
    if (!sample.is_object()) throw InvalidInput(fmt::format("golden sample is not an object: {}", pyvalue::repr(sample)));
    const Json& db_value = required(sample, "db_path");
    if (!db_value.is_string()) throw InvalidInput("golden sample db_path must be text");
    Sample out{.name = required(sample, "name"),
               .db_value = db_value,
               .db_path = db_value.get<std::string>(),
               .session_id = session_id_of(required(sample, "session_id")),
               .expected = sample.contains("expected") ? sample["expected"] : Json::object()};
    // An expected of null is treated like a missing one, so check can rely on having an object.
    if (out.expected.is_null()) out.expected = Json::object();
    if (!out.expected.is_object()) throw InvalidInput("golden sample 'expected' must be an object");
    std::error_code ec;
    // The error_code overload doesn't throw, so a path that cannot be examined is reported as not
    // found too.
    if (!std::filesystem::is_regular_file(db::resolve_db_path(out.db_path), ec)) {
        throw InvalidInput(fmt::format("recordings database not found: {}", db::resolve_db_path(out.db_path).string()));
    }
    return out;
}

// Audits one read sample. The stored links are never rewritten: detection runs in memory.
Json audit_sample(const Sample& sample) {
    std::vector<db::ApiCallRow> calls;
    {
        // The inner scope ends the connection's life once the calls are in memory, before
        // detect_login_chain is given the same database path.
        db::Connection conn = db::get_existing_connection(sample.db_path);
        db::require_session(conn, sample.session_id);
        calls = db::get_api_calls(conn, sample.session_id);
    }
    const std::string base_url = call_views::infer_primary_base_url(calls);
    const Json chain = signon_probe::detect_login_chain(sample.db_path, sample.session_id);
    const auto links = linkage_finder::find_links(calls);

    const Json& expected = sample.expected;
    Json checks = Json::object();
    checks["call_count"] = check(static_cast<std::int64_t>(calls.size()), expected, "call_count");
    // An empty base URL is reported as null, so a manifest expecting none must say null, not "".
    checks["inferred_base_url"] = check(base_url.empty() ? Json(nullptr) : Json(base_url), expected,
                                        "inferred_base_url");
    checks["login_mode"] = check(chain.is_object() && chain.contains("mode") ? chain["mode"] : Json(nullptr),
                                 expected, "login_mode");
    checks["dependency_count"] = check(static_cast<std::int64_t>(links.size()), expected, "dependency_count");
    bool is_ok = true;
    // All the checks are already computed, so one failure doesn't hide the results of the others.
    for (const auto& [key, result] : checks.items()) is_ok = is_ok && result["ok"].get<bool>();
    return Json{{"name", sample.name},
                {"session_id", sample.session_id},
                {"db_path", sample.db_value},
                {"ok", is_ok},
                {"checks", std::move(checks)}};
}

}  // namespace

Json _validate_sample(const Json& sample) { return audit_sample(read_sample(sample)); }

Json validate_manifest(const std::filesystem::path& manifest_path) {
    const std::string bytes = files::read_bytes(manifest_path);
    // Tested on the raw bytes before parsing, so a file with this mark is refused with its own
    // message.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        throw InvalidInput(fmt::format("{}: Unexpected UTF-8 BOM (decode using utf-8-sig)", manifest_path.string()));
    }
    Json manifest;
    try {
        manifest = json_text::loads(bytes);
    } catch (const InvalidInput& e) {
        throw InvalidInput(fmt::format("{}: {}", manifest_path.string(), e.what()));
    }
    if (!manifest.is_object()) throw InvalidInput(fmt::format("{}: manifest is not an object", manifest_path.string()));
    // A manifest without samples yields empty results and an ok of true.
    const Json samples = manifest.contains("samples") ? manifest["samples"] : Json::array();
    if (!samples.is_array()) throw InvalidInput(fmt::format("{}: samples must be a list", manifest_path.string()));
    // The whole manifest is checked before any database is opened.
    std::vector<Sample> read;
    for (const Json& sample : samples) read.push_back(read_sample(sample));
    Json results = Json::array();
    bool is_ok = true;
    for (const Sample& sample : read) {
        results.push_back(audit_sample(sample));
        // The audit runs before this line combines the verdicts, so later samples are still
        // audited after a failure.
        is_ok = is_ok && results.back()["ok"].get<bool>();
    }
    return Json{{"manifest", manifest_path.string()}, {"ok", is_ok}, {"results", std::move(results)}};
}

std::string format_report(const Json& report) {
    // The report, each result and each check all carry an ok, so one helper serves the three
    // levels. A failed check prints as "call_count: FAIL (actual=12, expected=10)".
    const auto verdict = [](const Json& doc, std::string_view pass, std::string_view fail) {
        return doc["ok"].get<bool>() ? pass : fail;
    };
    std::string out = fmt::format("Golden baseline validation: {}\n", verdict(report, "PASS", "FAIL"));
    for (const Json& result : report["results"]) {
        out += fmt::format("  {}: {}\n", pyvalue::str(result["name"]), verdict(result, "OK", "FAIL"));
        for (const auto& [key, item] : result["checks"].items()) {
            out += fmt::format("    {}: {} (actual={}, expected={})\n", key, verdict(item, "OK", "FAIL"),
                               pyvalue::repr(item["actual"]), pyvalue::repr(item["expected"]));
        }
    }
    return out;
}

int main(const std::vector<std::string>& args, const stdio::Io& io) {
    return arg_parse::run(PARSER, args, io.out, io.err, [&](const arg_parse::Parsed& parsed) {
        const std::filesystem::path given = parsed.text("--manifest").value_or(std::string(DEFAULT_MANIFEST));
        // weakly_canonical accepts a path whose last parts don't exist, so a missing manifest is
        // left for validate_manifest to run into.
        const Json report = validate_manifest(std::filesystem::weakly_canonical(std::filesystem::absolute(given)));
        // format_report already ends its text with a newline; the JSON text needs one added.
        io.out << (parsed.flag("--json") ? json_text::dumps_pretty(report) + "\n" : format_report(report));
        return report["ok"].get<bool>() ? 0 : 1;
    });
}

}  // namespace vexlorin::capture_audit

/*
 * Builds the RunView that the page is rendered from, out of a results document or a single trace
 * archive. build_run_view reads the document, converts its cases through case_view, which also
 * loads their archives, and then sorts, totals and names the run. A document that cannot be read
 * gives no view, one of the wrong shape throws InvalidInput, and a missing archive only marks its
 * own entry. single_trace_view fills the same structure from one archive, without a document.
 */
#include "report/browser_outcome_page.hpp"

#include "core/json_text.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vexlorin::browser_outcome_page {
namespace {

namespace fs = std::filesystem;

// The sort key for cases, lowest first. An unknown outcome comes after the passed ones.
int outcome_rank(std::string_view outcome) {
    if (outcome == "failed" || outcome == "error") return 0;
    if (outcome == "skipped") return 1;
    if (outcome == "passed") return 2;
    return 3;
}

// The document, or nullopt when it cannot be read as UTF-8 JSON (a byte-order mark included).
std::optional<Json> read_results(const fs::path& path) {
    // The file can still disappear or become unreadable after the check; an exception from reading
    // it is treated like a missing document.
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        const std::string bytes = files::read_bytes(path);
        if (!text::is_valid_utf8(bytes) || bytes.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
        return json_text::try_loads(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A falsy value counts as 0 seconds. Booleans need their own branch because the JSON type does not
// class them as numbers. Numeric text is parsed, so "1.234" gives 1.23, and whatever yields no
// number throws with the case's name.
double seconds_of(const Json& value, std::string_view nodeid) {
    if (!pyvalue::truthy(value)) return 0.0;
    std::optional<double> seconds;
    if (value.is_boolean()) seconds = value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) seconds = value.get<double>();
    if (value.is_string()) seconds = pyvalue::parse_float(value.get_ref<const std::string&>());
    if (!seconds) throw InvalidInput(fmt::format("case {}: duration is not a number: {}", nodeid, pyvalue::repr(value)));
    return pyvalue::round(*seconds, 2);
}

// Keeps the document's order and yields one path per "trace" pair, so a case may have several
// archives. The pair shape is checked before the name, so a malformed property of another name is
// refused too.
std::vector<std::string> trace_paths(const Json& properties, std::string_view nodeid) {
    std::vector<std::string> paths;
    if (!pyvalue::truthy(properties)) return paths;
    if (!properties.is_array()) throw InvalidInput(fmt::format("case {}: user_properties is not a list", nodeid));
    for (const Json& pair : properties) {
        if (!pair.is_array() || pair.size() != 2) {
            throw InvalidInput(fmt::format("case {}: a user property is not a name and value pair", nodeid));
        }
        if (pair[0] != "trace") continue;
        if (!pair[1].is_string()) throw InvalidInput(fmt::format("case {}: a trace property is not a path", nodeid));
        paths.push_back(pair[1].get<std::string>());
    }
    return paths;
}

TraceEntry trace_entry(const std::string& path) {
    std::error_code ec;
    TraceEntry entry{.actor = _actor_from_trace_path(path), .zip_path = path};
    // A relative path is resolved against the working directory of the process. A missing archive
    // becomes an entry that is not ok, so the page can still show the case with a note.
    if (fs::is_regular_file(fs::path(path), ec)) {
        entry.data = timeline_reader::parse_trace_zip(path);
    } else {
        entry.data = timeline_reader::TraceData{.ok = false, .error = "trace 文件缺失"};
    }
    return entry;
}

CaseView case_view(const Json& raw) {
    if (!raw.is_object()) throw InvalidInput("a case of the results document is not an object");
    CaseView view;
    const Json& nodeid = json_text::get(raw, "nodeid");
    // A missing node id becomes an empty text, while an explicit null goes through pyvalue::str
    // like any other value.
    view.nodeid = nodeid.is_null() && !raw.contains("nodeid") ? "" : pyvalue::str(nodeid);
    // A case that states no outcome counts as passed.
    view.outcome = raw.contains("outcome") ? pyvalue::str(raw.at("outcome")) : "passed";
    view.duration_s = seconds_of(json_text::get(raw, "duration"), view.nodeid);
    const Json& covers = json_text::get(raw, "covers");
    // Absent or null covers mean none; any other value that is not a list is refused.
    if (covers.is_array()) {
        for (const Json& id : covers) view.covers.push_back(pyvalue::str(id));
    } else if (!covers.is_null()) {
        throw InvalidInput(fmt::format("case {}: covers is not a list", view.nodeid));
    }
    const Json& longrepr = json_text::get(raw, "longrepr");
    view.longrepr = pyvalue::truthy(longrepr) ? pyvalue::str(longrepr) : "";
    for (const std::string& path : trace_paths(json_text::get(raw, "user_properties"), view.nodeid)) {
        view.traces.push_back(trace_entry(path));
    }
    return view;
}

std::string local_now() { return clock::format_local(clock::now(), "%Y-%m-%dT%H:%M:%S"); }

Json summed_duration(const std::vector<CaseView>& cases) {
    if (cases.empty()) return 0;
    double sum = 0.0;
    for (const CaseView& view : cases) sum += view.duration_s;
    // The second rounding removes the binary remainder that adding decimal fractions such as 0.1
    // and 0.2 leaves.
    return pyvalue::round(sum, 2);
}

}  // namespace

// Searches from the end, so login__retry__admin.zip gives admin. A stem that ends in "__" gives an
// empty actor, just like one without the mark.
std::string _actor_from_trace_path(std::string_view path) {
    const std::string stem = fs::path(std::string(path)).stem().string();
    const std::size_t cut = stem.rfind("__");
    return cut == std::string::npos ? "" : stem.substr(cut + 2);
}

std::optional<RunView> build_run_view(const fs::path& results_json, const fs::path& /*reports_dir*/,
                                      std::string_view project_name) {
    const std::optional<Json> document = read_results(results_json);
    if (!document) return std::nullopt;
    if (!document->is_object()) throw InvalidInput(fmt::format("{}: not a JSON object", results_json.string()));

    std::vector<CaseView> cases;
    const Json& raw_cases = json_text::get(*document, "cases");
    if (pyvalue::truthy(raw_cases)) {
        if (!raw_cases.is_array()) throw InvalidInput(fmt::format("{}: cases is not a list", results_json.string()));
        for (const Json& raw : raw_cases) cases.push_back(case_view(raw));
    }
    // Failures come first, then node ids in order within a rank. Being stable, the sort keeps
    // cases with the same rank and id in document order.
    std::stable_sort(cases.begin(), cases.end(), [](const CaseView& a, const CaseView& b) {
        const int rank_a = outcome_rank(a.outcome);
        const int rank_b = outcome_rank(b.outcome);
        return rank_a != rank_b ? rank_a < rank_b : a.nodeid < b.nodeid;
    });

    Json totals = Json::object();
    const Json& given = json_text::get(*document, "totals");
    if (!given.is_null()) {
        if (!given.is_object()) throw InvalidInput(fmt::format("{}: totals is not a mapping", results_json.string()));
        totals = given;
    }
    // Totals given by the document are used as they stand and are not compared with the cases;
    // counting happens when they are missing, null or empty.
    if (totals.empty()) {
        for (const CaseView& view : cases) {
            // The lookup adds a null entry for a new outcome, hence the null test: the first case
            // sets 1, the next makes it 2.
            Json& count = totals[view.outcome];
            count = count.is_null() ? 1 : count.get<std::int64_t>() + 1;
        }
    }

    RunView view;
    const Json& layer = json_text::get(*document, "layer");
    // A name from the caller wins over the document's layer, and the fixed name is the last
    // resort.
    view.project_name = !project_name.empty()       ? std::string(project_name)
                        : pyvalue::truthy(layer) ? pyvalue::str(layer)
                                                 : "vexlorin";
    const Json& finished = json_text::get(*document, "finished");
    view.generated_at = pyvalue::truthy(finished) ? pyvalue::str(finished) : local_now();
    view.total_duration_s = summed_duration(cases);
    // The cases are moved away here, so the duration and the totals must have been worked out
    // before.
    view.cases = std::move(cases);
    view.totals = std::move(totals);
    return view;
}

RunView single_trace_view(const fs::path& zip_path) {
    CaseView view;
    view.nodeid = zip_path.filename().string();
    view.traces.push_back(trace_entry(zip_path.string()));
    // Refers into view, which is moved into the run at the end, so it must not be used after that.
    const timeline_reader::TraceData& data = view.traces.front().data;
    std::int64_t total_ms = 0;
    bool failed = false;
    for (const timeline_reader::TraceStep& step : data.steps) {
        total_ms += step.duration_ms;
        failed = failed || !step.ok;
    }
    // An archive that could not be read is an error whatever its steps say; otherwise one failed
    // step makes the case failed. Step times add up in milliseconds, so 1234 and 500 give 1.73 s.
    view.outcome = !data.ok ? "error" : failed ? "failed" : "passed";
    view.duration_s = pyvalue::round(static_cast<double>(total_ms) / 1000.0, 2);
    RunView run{.project_name = zip_path.filename().string(),
                .generated_at = local_now(),
                .cases = {},
                .totals = Json{{view.outcome, 1}},
                .total_duration_s = view.duration_s};
    run.cases.push_back(std::move(view));
    return run;
}

}  // namespace vexlorin::browser_outcome_page

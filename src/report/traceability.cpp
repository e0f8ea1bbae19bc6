/*
 * Joins the test results of each layer with the requirements declared in intent files, giving one
 * row per requirement id. build_model loads the results first, then the catalogue, files each case
 * under the ids it covers, and splits the sorted rows into those with cases and those without.
 * Malformed results stop the build with InvalidInput, while an intent file that fails to parse is
 * passed over. The row methods and summarize_layer then condense the collected cases into a status
 * or totals.
 */
#include "report/traceability.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"
#include "ui/intents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace vexlorin::traceability {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view INTENT_FILENAME = "test.intent.md";

// Ranks an outcome so that the worst case decides a layer's status. Unknown words and values that
// are not strings rank as failures, so an unexpected outcome cannot show as a pass.
int severity(const Json& outcome) {
    if (outcome.is_string()) {
        const std::string& text = outcome.get_ref<const std::string&>();
        if (text == "failed" || text == "error") return 3;
        if (text == "skipped") return 1;
        if (text == "passed") return 0;
    }
    return 3;
}

Json parse_results_file(const fs::path& path) {
    const std::string bytes = files::read_bytes(path);
    if (!text::is_valid_utf8(bytes)) throw InvalidInput(fmt::format("{}: invalid UTF-8", path.string()));
    // Read as plain UTF-8, so a byte-order mark is not skipped but refused, as json.loads does.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        throw InvalidInput(fmt::format("{}: Unexpected UTF-8 BOM (decode using utf-8-sig)", path.string()));
    }
    try {
        return json_text::loads(bytes);
    } catch (const InvalidInput& error) {
        // Thrown again with the path in front, since the parser is given only the bytes.
        throw InvalidInput(fmt::format("{}: {}", path.string(), error.what()));
    }
}

// The test.intent.md files below `dir`, sorted component by component.
std::vector<fs::path> find_intents(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    // Symbolic links to directories below are not entered, so a link loop cannot trap the walk.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // An error ends the walk without throwing, and the files found up to then are kept.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == INTENT_FILENAME) found.push_back(it->path());
    }
    // The order matters to collect_requirements, where the first definition of an id wins;
    // directory order alone is unspecified. Comparing components puts a/x before a-b/x, although
    // '-' sorts before '/' in plain text.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
    });
    return found;
}

// Absent and null read alike. The result may refer into object, so object has to outlive it.
const Json& member(const Json& object, const char* key) {
    static const Json null = nullptr;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// The ids of a case's `covers`; absent, null and [] name none.
std::vector<std::string> covered_ids(const Json& result_case, std::string_view layer) {
    const Json& covers = member(result_case, "covers");
    std::vector<std::string> ids;
    if (covers.is_null()) return ids;
    if (!covers.is_array()) {
        throw InvalidInput(fmt::format("{}_results.json: covers of {} is not a list", layer,
                                       pyvalue::str(member(result_case, "nodeid"))));
    }
    for (const Json& id : covers) {
        // Entries that are not strings are passed over, unlike a covers value that is not a list,
        // which throws.
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
}

// sum has to hold a number already. It stays an integer while both sides are integers and turns
// into a double otherwise: 2 plus 1.0 gives 3.0. Values that are not numbers add nothing.
void add_count(Json& sum, const Json& value) {
    if (!value.is_number()) return;
    if (sum.is_number_integer() && value.is_number_integer()) {
        sum = sum.get<std::int64_t>() + value.get<std::int64_t>();
    } else {
        sum = sum.get<double>() + value.get<double>();
    }
}

}  // namespace

const std::vector<Json>& RequirementRow::layer_cases(std::string_view layer) const {
    for (const auto& [name, list] : cases) {
        if (name == layer) return list;
    }
    throw InvalidInput(fmt::format("no layer {}", layer));
}

// No cases give none, and one failing case gives fail. Skip needs every case to be skipped: passed
// and skipped together leave all_skipped false and highest at 1, which is a pass.
std::string RequirementRow::layer_status(std::string_view layer) const {
    const std::vector<Json>& list = layer_cases(layer);
    if (list.empty()) return "none";
    int highest = 0;
    bool all_skipped = true;
    for (const Json& result_case : list) {
        const auto outcome = result_case.find("outcome");
        // A missing outcome throws, whereas one that is present but null ranks as a failure.
        if (outcome == result_case.end()) {
            throw InvalidInput(fmt::format("case {} has no outcome", pyvalue::str(member(result_case, "nodeid"))));
        }
        highest = std::max(highest, severity(*outcome));
        all_skipped = all_skipped && outcome->is_string() && outcome->get_ref<const std::string&>() == "skipped";
    }
    if (highest >= 3) return "fail";
    return all_skipped ? "skip" : "pass";
}

// Only lists under a name in LAYERS count; build_model uses this to sort rows into covered and
// uncovered.
bool RequirementRow::has_cases() const {
    return std::any_of(LAYERS.begin(), LAYERS.end(), [&](std::string_view layer) {
        for (const auto& [name, list] : cases) {
            if (name == layer && !list.empty()) return true;
        }
        return false;
    });
}

std::vector<RequirementRow> TraceabilityModel::covered_rows() const {
    std::vector<RequirementRow> covered;
    for (const RequirementRow& row : rows) {
        if (row.has_cases()) covered.push_back(row);
    }
    return covered;
}

// The pointer refers into results, so it holds only while that list is unchanged. Null means no
// document was loaded for the layer, which summarize_layer accepts.
const Json* TraceabilityModel::result(std::string_view layer) const {
    for (const auto& [name, document] : results) {
        if (name == layer) return &document;
    }
    return nullptr;
}

Results load_results(const fs::path& runs_dir) {
    Results results;
    for (std::string_view layer : LAYERS) {
        const fs::path file = runs_dir / fmt::format("{}_results.json", layer);
        std::error_code ec;
        // A layer without a file is left out of the results. With the error code, a failed lookup
        // counts as no file instead of throwing.
        if (!fs::is_regular_file(file, ec)) continue;
        results.emplace_back(std::string(layer), parse_results_file(file));
    }
    return results;
}

Catalogue collect_requirements(const fs::path& root) {
    Catalogue catalogue;
    std::set<std::string> known_ids;
    std::set<fs::path> seen;
    // Both trees share known_ids, so for an id defined in each, the text under requirements is
    // kept.
    for (const fs::path& dir : {root / "requirements", root / "webui_tests" / "specs"}) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        for (const fs::path& path : find_intents(dir)) {
            // Resolving links lets a file reachable under two paths be parsed once. If that fails,
            // the normalised absolute path stands in as the key.
            fs::path resolved = fs::canonical(path, ec);
            if (ec) resolved = fs::absolute(path, ec).lexically_normal();
            if (!seen.insert(resolved).second) continue;
            intents::TestIntent intent;
            try {
                intent = intents::parse_test_intent(path);
            } catch (const std::exception&) {
                continue;
            }
            for (const auto& [id, text] : intent.requirements) {
                if (known_ids.insert(id).second) catalogue.emplace_back(id, text);
            }
        }
    }
    return catalogue;
}

TraceabilityModel build_model(const fs::path& root, const fs::path& runs_dir) {
    Results results = load_results(runs_dir);
    const Catalogue catalogue = collect_requirements(root);

    std::vector<RequirementRow> all;
    // Maps an id to its position in all, not to a pointer, because all reallocates as rows are
    // added.
    std::map<std::string, std::size_t, std::less<>> index;
    for (const auto& [id, text] : catalogue) {
        index.emplace(id, all.size());
        all.push_back(RequirementRow{.req_id = id, .text = text});
    }
    for (const auto& [layer, document] : results) {
        if (!document.is_object()) throw InvalidInput(fmt::format("{}_results.json: not a JSON object", layer));
        const Json& cases = member(document, "cases");
        if (cases.is_null()) continue;
        if (!cases.is_array()) throw InvalidInput(fmt::format("{}_results.json: cases is not a list", layer));
        for (const Json& result_case : cases) {
            if (!result_case.is_object()) throw InvalidInput(fmt::format("{}_results.json: a case is not an object", layer));
            for (const std::string& id : covered_ids(result_case, layer)) {
                auto found = index.find(id);
                // An id that a test covers but no intent file defines still gets a row, marked as
                // not defined, so its cases are not lost.
                if (found == index.end()) {
                    found = index.emplace(id, all.size()).first;
                    all.push_back(RequirementRow{.req_id = id, .text = std::string(UNDEFINED_TEXT), .defined = false});
                }
                // Taken after the push_back above, which could have invalidated an earlier
                // reference.
                RequirementRow& row = all[found->second];
                for (auto& [name, list] : row.cases) {
                    // The case is copied, so a case covering two ids appears in both rows and the
                    // results document stays whole.
                    if (name == layer) list.push_back(result_case);
                }
            }
        }
    }
    // Sorted only now, since sorting breaks the positions held in index. Ids compare as text, so
    // REQ-10 comes before REQ-2. The split below keeps this order in both lists.
    std::sort(all.begin(), all.end(), [](const RequirementRow& a, const RequirementRow& b) { return a.req_id < b.req_id; });
    TraceabilityModel model;
    for (RequirementRow& row : all) {
        (row.has_cases() ? model.rows : model.uncovered).push_back(std::move(row));
    }
    // Moved last, because the loops above still read from it.
    model.results = std::move(results);
    return model;
}

LayerSummary summarize_layer(const Json* payload) {
    LayerSummary summary;
    // A null, non-object or empty payload gives the default summary.
    if (payload == nullptr || !payload->is_object() || payload->empty()) return summary;
    const Json& totals_value = member(*payload, "totals");
    const Json& cases_value = member(*payload, "cases");
    static const Json empty_object = Json::object();
    static const Json empty_list = Json::array();
    const Json& totals = totals_value.is_object() ? totals_value : empty_object;
    const Json& cases = cases_value.is_array() ? cases_value : empty_list;
    // Counted from the case list, not from totals, so it can differ from the sum of the other
    // counts.
    summary.total = static_cast<std::int64_t>(cases.size());
    add_count(summary.passed, member(totals, "passed"));
    add_count(summary.failed, member(totals, "failed"));
    // Errors are added to failures: failed 2 and error 1 add 3.
    add_count(summary.failed, member(totals, "error"));
    add_count(summary.skipped, member(totals, "skipped"));
    double duration = 0.0;
    for (const Json& result_case : cases) {
        if (!result_case.is_object()) continue;
        const Json& seconds = member(result_case, "duration");
        if (seconds.is_number()) duration += seconds.get<double>();
    }
    // Rounded once, after adding. Three cases of 0.004 give 0.01, while rounding each one first
    // would give 0.
    summary.duration = pyvalue::round(duration, 2);
    return summary;
}

}  // namespace vexlorin::traceability

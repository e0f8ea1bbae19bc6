#pragma once

#include "core/json_text.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Joins the requirements of a project's test intents with the result cases of both layers.
namespace vexlorin::traceability {

// Every per-layer pass follows this order.
inline constexpr std::array<std::string_view, 2> LAYERS = {"ui", "api"};

inline constexpr std::string_view UNDEFINED_TEXT = "（marker 引用，intent 未定义）";

// Requirement id to text, in the order the ids were first met.
using Catalogue = std::vector<std::pair<std::string, std::string>>;
// Layer name to its parsed results document, in the order of LAYERS.
using Results = std::vector<std::pair<std::string, Json>>;

struct RequirementRow {
    std::string req_id{};
    std::string text{};
    bool defined = true;
    // Layer name to the result cases of that layer that cover this requirement.
    std::vector<std::pair<std::string, std::vector<Json>>> cases = {{"ui", {}}, {"api", {}}};

    // The cases of `layer`; throws InvalidInput for a layer the row has no list for.
    const std::vector<Json>& layer_cases(std::string_view layer) const;
    // "none", "pass", "fail" or "skip": the aggregate status of the requirement in `layer`.
    std::string layer_status(std::string_view layer) const;
    // True when some layer of LAYERS has a case.
    bool has_cases() const;
};

struct TraceabilityModel {
    std::vector<RequirementRow> rows;       // covered, defined or not, by req_id
    std::vector<RequirementRow> uncovered;  // defined and covered by no case, by req_id
    Results results;

    // The rows with a case in some layer.
    std::vector<RequirementRow> covered_rows() const;
    // The results document of `layer`, or nullptr when that layer has none.
    const Json* result(std::string_view layer) const;
};

// The five numbers of a layer's summary card.
struct LayerSummary {
    Json total = 0;
    Json passed = 0;
    Json failed = 0;  // failed plus error
    Json skipped = 0;
    double duration = 0.0;  // seconds, two decimals
};

// The `<layer>_results.json` documents present in `runs_dir`. Throws FileError or InvalidInput
// for a file that exists but cannot be read, is not UTF-8 or is not JSON (a leading
// byte-order mark included).
Results load_results(const std::filesystem::path& runs_dir);
// The requirements of every test.intent.md under `root`/requirements, then
// `root`/webui_tests/specs; documents that do not parse are left out.
Catalogue collect_requirements(const std::filesystem::path& root);
// The model of the run in `runs_dir` of the project at `root`.
TraceabilityModel build_model(const std::filesystem::path& root, const std::filesystem::path& runs_dir);
// The summary of one results document; `payload` null (or {}) for a layer without results.
LayerSummary summarize_layer(const Json* payload);

}  // namespace vexlorin::traceability

// Report data of one session, and the library entry that renders and writes the page.
#include "api/analyzer/run_report/run_page.hpp"

#include "api/analyzer/sessions/baseline_compare.hpp"
#include "api/common/project_config.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/markup.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace vexlorin::run_page {
namespace {

// Precedence of _pick_outcome: separate from _OUTCOME_RANK ("passed" is 3 here, no "unknown").
int phase_precedence(std::string_view outcome) {
    if (outcome == "error") return 0;
    if (outcome == "failed") return 1;
    if (outcome == "skipped") return 2;
    if (outcome == "passed") return 3;
    return 99;
}

void count_outcome(OutcomeCounts& counts, std::string_view outcome) {
    if (outcome == "passed") ++counts.passed;
    if (outcome == "failed") ++counts.failed;
    if (outcome == "error") ++counts.error;
    if (outcome == "skipped") ++counts.skipped;
    if (outcome == "unknown") ++counts.unknown;
}

bool has_test_id(const db::ApiCallRow& call) { return call.test_id && !call.test_id->empty(); }

// The calls of one test id, in seq order: outlines with their panels, or where the spool holds
// their search texts and panels.
struct CallGroup {
    std::string test_id;
    std::vector<db::ApiCallRow> calls;
    std::vector<std::string> panels;
    std::int64_t spooled = 0;
    std::vector<SpoolExtent> search;
    std::vector<SpoolExtent> spooled_panels;
};

// Moves the calls of `group` into `entry`.
void take_calls(TestEntry& entry, CallGroup& group) {
    entry.calls = std::move(group.calls);
    entry.call_panels = std::move(group.panels);
    entry.spooled_calls = group.spooled;
    entry.spooled_search = std::move(group.search);
    entry.spooled_panels = std::move(group.spooled_panels);
}

// What the page shows of `call` beside its panel: method, path, status and the like.
db::ApiCallRow outline_of(db::ApiCallRow& call) {
    return {.id = call.id, .session_id = call.session_id, .seq = call.seq, .timestamp = std::move(call.timestamp),
            .method = std::move(call.method), .scheme = std::move(call.scheme), .host = std::move(call.host),
            .path = std::move(call.path), .request_content_type = std::move(call.request_content_type),
            .status_code = call.status_code, .content_type = std::move(call.content_type),
            .duration_ms = call.duration_ms, .test_id = std::move(call.test_id), .actor = std::move(call.actor)};
}

// A test whose set-up was stored but whose call phase never was: the run stopped inside it.
bool is_interrupted(const std::vector<db::TestOutcomeRow>& phases) {
    bool has_setup = false;
    for (const db::TestOutcomeRow& phase : phases) {
        if (phase.when_phase == "call") return false;
        if (phase.when_phase == "setup") has_setup = true;
    }
    return has_setup;
}

// The outcome the phases give by precedence alone.
std::string folded_outcome(const std::vector<db::TestOutcomeRow>& phases) {
    std::string result = "passed";
    int best = 99;
    for (const db::TestOutcomeRow& phase : phases) {
        std::string_view outcome = phase.outcome.empty() ? std::string_view("passed") : phase.outcome;
        // As pytest counts: a failing set-up or teardown (a fixture) is an error, not a failure.
        if (outcome == "failed" && (phase.when_phase == "setup" || phase.when_phase == "teardown")) outcome = "error";
        const int precedence = phase_precedence(outcome);
        if (precedence < best) {
            best = precedence;
            result = std::string(outcome);
        }
    }
    return result;
}

}  // namespace

int outcome_rank(std::string_view outcome) {
    for (const auto& [name, rank] : _OUTCOME_RANK) {
        if (name == outcome) return rank;
    }
    return 99;
}

std::string _pick_outcome(const std::vector<db::TestOutcomeRow>& phases) {
    const std::string folded = folded_outcome(phases);
    // Only a clean set-up was stored: the test never finished, so it did not pass.
    return folded == "passed" && is_interrupted(phases) ? "error" : folded;
}

std::optional<std::string> _pick_longrepr(const std::vector<db::TestOutcomeRow>& phases) {
    for (const db::TestOutcomeRow& phase : phases) {
        if ((phase.outcome == "failed" || phase.outcome == "error") && phase.longrepr && !phase.longrepr->empty()) {
            return phase.longrepr;
        }
    }
    if (folded_outcome(phases) == "passed" && is_interrupted(phases)) return std::string(_INTERRUPTED_TEXT);
    return std::nullopt;
}

std::string _module_of(std::string_view test_id) {
    const std::size_t sep = test_id.find("::");
    if (sep != std::string_view::npos) return std::string(test_id.substr(0, sep));
    return test_id.empty() ? std::string("(unknown)") : std::string(test_id);
}

namespace {

// Sets the outcome, failure text and duration of `entry` from `phases`; with a spool, the failure
// text's block goes to it.
void fold_phases(TestEntry& entry, const std::vector<db::TestOutcomeRow>& phases, ReportSpool* spool) {
    entry.outcome = _pick_outcome(phases);
    entry.longrepr = _pick_longrepr(phases);
    for (const db::TestOutcomeRow& phase : phases) entry.duration_ms += phase.duration_ms.value_or(0);
    if (spool != nullptr && entry.longrepr) {
        spool->panels.append(_longrepr_block(*entry.longrepr), entry.spooled_longrepr);
        entry.longrepr.reset();
    }
}

}  // namespace

std::int64_t call_count(const TestEntry& test) {
    return static_cast<std::int64_t>(test.calls.size()) + test.spooled_calls;
}

namespace {

// The report data, the calls held as outlines and panels, or spooled to `spool` when given.
RunReportData load_report_data(db::Connection& conn, std::int64_t session_id, std::shared_ptr<ReportSpool> spool) {
    std::optional<db::SessionRow> session = db::get_session(conn, session_id);
    if (!session) throw InvalidInput(fmt::format("session #{} not found in DB", session_id));
    RunReportData data;
    data.session = std::move(*session);

    // One entry per test of the outcome rows, in first-seen order.
    std::unordered_map<std::string, std::size_t> entry_of;
    {
        std::vector<db::TestOutcomeRow> outcomes = db::get_test_outcomes(conn, session_id);
        if (spool) {
            // The rows come ordered by test id: each test's rows are one run, folded and dropped.
            std::vector<db::TestOutcomeRow> phases;
            for (std::size_t start = 0; start < outcomes.size();) {
                std::size_t end = start + 1;
                phases.clear();
                phases.push_back(std::move(outcomes[start]));
                while (end < outcomes.size() && outcomes[end].test_id == phases.front().test_id) {
                    phases.push_back(std::move(outcomes[end++]));
                }
                entry_of.try_emplace(phases.front().test_id, data.tests.size());
                TestEntry& entry = data.tests.emplace_back(TestEntry{.test_id = phases.front().test_id});
                fold_phases(entry, phases, spool.get());
                start = end;
            }
        } else {
            for (db::TestOutcomeRow& row : outcomes) {
                const auto [it, is_new] = entry_of.try_emplace(row.test_id, data.tests.size());
                if (is_new) data.tests.push_back(TestEntry{.test_id = row.test_id});
                data.tests[it->second].phases.push_back(std::move(row));
            }
            for (TestEntry& entry : data.tests) fold_phases(entry, entry.phases, nullptr);
        }
    }

    // Calls grouped by test id in first-seen order; calls without one are only counted. Each is
    // rendered as it is read and kept as its outline: the page holds its panels, not its bodies.
    std::vector<CallGroup> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    db::for_each_api_call(conn, session_id, db::CallFields::all, [&](db::ApiCallRow& call) {
        ++data.total_calls;
        if (!has_test_id(call)) return;
        ++data.stats.bound_calls;
        const auto [it, is_new] = group_of.try_emplace(*call.test_id, groups.size());
        if (is_new) groups.push_back({.test_id = *call.test_id});
        CallGroup& group = groups[it->second];
        if (spool) {
            ++group.spooled;
            spool->search.append(markup::html_escape(text::lower(_call_search_text(call)), true), group.search);
            spool->panels.append(_render_call(call), group.spooled_panels);
            return;
        }
        std::string& panel = group.panels.emplace_back(_render_call(call));
        panel.shrink_to_fit();
        group.calls.push_back(outline_of(call));
    });
    data.stats.total_calls = data.total_calls;
    data.stats.orphan_calls = data.stats.total_calls - data.stats.bound_calls;

    for (TestEntry& entry : data.tests) {
        if (const auto group = group_of.find(entry.test_id); group != group_of.end()) {
            take_calls(entry, groups[group->second]);
        }
    }
    for (CallGroup& group : groups) {
        if (entry_of.contains(group.test_id)) continue;
        TestEntry& entry = data.tests.emplace_back(TestEntry{.test_id = group.test_id, .outcome = "unknown"});
        take_calls(entry, group);
    }

    for (const TestEntry& entry : data.tests) {
        count_outcome(data.counts, entry.outcome);
        if (call_count(entry) != 0) ++data.stats.tests_with_calls;
    }
    std::sort(data.tests.begin(), data.tests.end(), [](const TestEntry& a, const TestEntry& b) {
        const int rank_a = outcome_rank(a.outcome);
        const int rank_b = outcome_rank(b.outcome);
        if (rank_a != rank_b) return rank_a < rank_b;
        return a.test_id < b.test_id;  // UTF-8 byte order is code point order
    });
    for (std::size_t i = 0; i < data.tests.size(); ++i) data.tests[i]._anchor = fmt::format("test-{}", i);
    data.total_tests = static_cast<std::int64_t>(data.tests.size());
    const clock::TimePoint now = clock::now();
    data.generated_at = clock::format_local(now, "%Y-%m-%dT%H:%M:%S");
    // "+0800" -> "UTC+08:00"
    const std::string offset = clock::format_local(now, "%z");
    if (offset.size() == 5) data.generated_zone = fmt::format("UTC{}:{}", offset.substr(0, 3), offset.substr(3));
    data.spool = std::move(spool);
    return data;
}

}  // namespace

RunReportData _load_report_data(db::Connection& conn, std::int64_t session_id) {
    return load_report_data(conn, session_id, nullptr);
}

RunReportData _load_report_data(db::Connection& conn, std::int64_t session_id, const std::filesystem::path& spool_dir) {
    return load_report_data(conn, session_id, std::make_shared<ReportSpool>(spool_dir));
}

namespace {

// Writes pieces of a page to `file` with bytes that are not UTF-8 (a foreign writer's rows)
// replaced, as the page decoded whole would have them: a sequence that a piece leaves unfinished
// waits for the next piece.
class LossyPieces {
public:
    explicit LossyPieces(files::AtomicWriter& file) : file_(file) {}

    void write(std::string_view piece) {
        if (carry_.empty() && text::is_valid_utf8(piece)) {
            file_.write(piece);
            return;
        }
        carry_ += piece;
        // A sequence that a later byte could still complete starts at one of the last three bytes.
        std::size_t keep = carry_.size();
        for (std::size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
            if (static_cast<unsigned char>(carry_[carry_.size() - back]) >= 0xC0) {
                keep = carry_.size() - back;
                break;
            }
        }
        file_.write(text::decode_lossy(std::string_view(carry_).substr(0, keep)));
        carry_.erase(0, keep);
    }

    void finish() {
        file_.write(text::decode_lossy(carry_));
        carry_.clear();
    }

private:
    files::AtomicWriter& file_;
    std::string carry_;
};

}  // namespace

std::filesystem::path _default_output_path(const std::filesystem::path& resolved_db_path, const RunReportData& data) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(resolved_db_path), ec);
    if (ec) absolute = std::filesystem::absolute(resolved_db_path);
    const std::string name = data.session.name.empty() ? fmt::format("session-{}", data.session.id) : data.session.name;
    std::u32string safe = text::to_u32(name);
    for (char32_t& cp : safe) {
        if (!text::is_alnum_cp(cp) && cp != U'-' && cp != U'_' && cp != U'.') cp = U'_';
    }
    return absolute.parent_path() / fmt::format("report-{}.html", text::from_u32(safe));
}

namespace {

std::filesystem::path contract_env_yaml(const std::filesystem::path& resolved_db_path) {
    const std::filesystem::path absolute = std::filesystem::absolute(resolved_db_path);
    return absolute.parent_path().parent_path() / "api_tests" / project_config::ENV_FILENAME;
}

}  // namespace

std::filesystem::path _contract_settings_path(const std::filesystem::path& resolved_db_path) {
    return project_config::api_settings_for(contract_env_yaml(resolved_db_path)).path;
}

project_config::ApiSettingsRead _contract_settings(const std::filesystem::path& resolved_db_path,
                                                   const project_config::SettingsDisk& disk) {
    return project_config::resolve_api_settings(contract_env_yaml(resolved_db_path),
                                                project_config::LocalOverlay::left_out, disk);
}

std::filesystem::path generate_report(const std::filesystem::path& db_path, std::int64_t session_id,
                                      const ReportOptions& options) {
    const std::filesystem::path resolved = db::resolve_db_path(db_path);
    const bool has_output = options.output_path && !options.output_path->empty();
    // The calls' panels wait in a scratch file beside the page until their cards are written.
    const std::filesystem::path page_dir = has_output ? std::filesystem::absolute(*options.output_path).parent_path()
                                                      : _default_output_path(resolved, {}).parent_path();
    RunReportData data;
    {
        db::Connection conn = db::get_existing_connection(resolved);
        data = _load_report_data(conn, session_id, page_dir);
    }
    if (options.include_diff && options.baseline_session_id) {
        // A comparison that fails is shown in the page; it never stops the report.
        try {
            data.diff = baseline_compare::diff_sessions(
                resolved, *options.baseline_session_id, session_id,
                baseline_compare::_response_contract_defaults(options.contract_settings ? *options.contract_settings
                                                                                        : _contract_settings(resolved)));
        } catch (const std::exception& e) {
            data.diff_error = e.what();
        }
    }
    const std::filesystem::path output = has_output ? *options.output_path : _default_output_path(resolved, data);
    // The page goes to the file as it is rendered; only the data it is rendered from is held.
    files::AtomicWriter file(output);
    LossyPieces pieces(file);
    // Cards come in many small pieces: they reach the file some 64 KiB at a time.
    constexpr std::size_t BATCH = 64 * 1024;
    std::string batch;
    _write_html(data, [&](std::string_view piece) {
        if (batch.size() + piece.size() > BATCH && !batch.empty()) {
            pieces.write(batch);
            batch.clear();
        }
        if (piece.size() >= BATCH) {
            pieces.write(piece);
        } else {
            batch += piece;
        }
    });
    pieces.write(batch);
    pieces.finish();
    file.commit();
    return output;
}

}  // namespace vexlorin::run_page

/*
 * Renders a RunView as one HTML page with styles, scripts and screenshots inlined. _render goes
 * through the cases, _case_block through a case's archives and _trace_section through an archive's
 * steps, while a shared FrameStore collects the screenshots they meet. The frame data can
 * therefore be written out only after the case markup has been built. Names, labels and error
 * texts go through _esc on their way into the markup. view_command supplies the command shown next
 * to an archive, quoted for the platform's shell.
 */
#include "report/browser_outcome_page.hpp"

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/settings.hpp"
#include "core/shell_words.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "report/combined_page.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include <array>

namespace vexlorin::browser_outcome_page {
namespace {

namespace fs = std::filesystem;
using combined_page::_esc;
using combined_page::number_text;
using timeline_reader::TraceStep;

constexpr std::size_t FAILED_REQUESTS_SHOWN = 20;

// Maps an outcome to the text and CSS classes of its badge. The views point at string literals, so
// they stay valid for the whole run.
struct Chip {
    std::string_view outcome;
    std::string_view text;
    std::string_view classes;
};
constexpr std::array<Chip, 4> _OUTCOME_CHIP = {{
    {"passed", "✔ 通过", "chip pass"},
    {"failed", "✘ 失败", "chip fail"},
    {"error", "✘ 错误", "chip fail"},
    {"skipped", "⊘ 跳过", "chip skip"},
}};

// The page's own style sheet after the base one, its filter script, and the script that gives every
// frame reference its image (one data URL per distinct frame, shared by its rows).
const std::string& page_css() {
    // Read on the first call and kept for the rest of the program. If reading throws, the static
    // stays uninitialised and the next call tries again.
    static const std::string css = combined_page::_CSS() + settings::read_data_file("report/browser_outcome_page.css");
    return css;
}
const std::string& page_js() {
    static const std::string js = settings::read_data_file("report/browser_outcome_page.js");
    return js;
}
const std::string& frames_js() {
    static const std::string js = settings::read_data_file("report/browser_outcome_frames.js");
    return js;
}

// An outcome the totals do not mention counts as the integer 0, so callers can add and print it
// without a test.
Json count_of(const Json& totals, const char* key) {
    const auto found = totals.find(key);
    return found == totals.end() ? Json(0) : *found;
}

// Two integers stay an integer, so 2 and 1 print as 3 and not as 3.0; a float on either side makes
// the sum a float. An operand that is not a number is passed over: 3 and "x" give 3.
Json add(const Json& a, const Json& b) {
    if (a.is_number_integer() && b.is_number_integer()) return a.get<std::int64_t>() + b.get<std::int64_t>();
    if (a.is_number() && b.is_number()) return a.get<double>() + b.get<double>();
    return a.is_number() ? a : b;
}

// The total adds up all outcomes, also those without a badge of their own. Totals of 3 passed, 1
// failed, 1 error and 1 of another outcome show as 3/6 with 2 failed, since the caller has already
// merged errors into failed. Skipped cases do not turn the card bad.
std::string _summary_cards(const RunView& view, const Json& passed, const Json& failed, const Json& skipped) {
    Json total = 0;
    for (const auto& [outcome, count] : view.totals.items()) total = add(total, count);
    const bool has_failures = pyvalue::truthy(failed);
    return fmt::format(
        "<div class=\"cards\"><div class=\"card {}\"><div class=\"title\">用例</div><div class=\"nums\"><b>{}/{}</b>{} · 跳过 {}</div></div>"
        "<div class=\"card\"><div class=\"title\">总耗时</div><div class=\"nums\"><b>{}s</b></div></div></div>",
        has_failures ? "bad" : "ok", number_text(passed), number_text(total),
        has_failures ? "失败 " + number_text(failed) : std::string("全部通过"), number_text(skipped),
        number_text(view.total_duration_s));
}

// The distinct screenshots of a page, each embedded once: a long trace repeats few frames
// across many steps, and rows refer to a frame by its number.
class FrameStore {
public:
    // The next free number is the current frame count, and try_emplace leaves a known frame's
    // number alone. Frames A, B, A get 0, 1, 0.
    std::size_t id_for(std::string_view b64) {
        const auto [it, is_new] = ids_.try_emplace(b64, frames_.size());
        if (is_new) frames_.push_back(b64);
        return it->second;
    }
    // The frames as a JSON list of base64 texts inside a data block ("" when there are none).
    std::string data_block() const {
        if (frames_.empty()) return "";
        std::string out = "<script type=\"application/json\" id=\"vx-frames\">[";
        // A frame's position in the list is the number id_for gave it, so the list must be written
        // in insertion order.
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            out += i == 0 ? "\"" : ",\"";
            out += frames_[i];  // base64: nothing to escape
            out += "\"";
        }
        return out + "]</script>\n";
    }

private:
    // Both containers hold views, not copies: the screenshot texts must outlive the store and stay
    // unchanged. _render ensures this by holding the RunView by const reference until the page is
    // put together.
    std::unordered_map<std::string_view, std::size_t> ids_;
    std::vector<std::string_view> frames_;
};

std::string _screenshot_block(const TraceStep& step, FrameStore& frames) {
    // A negative index or an empty text means the step has no screenshot. Otherwise the image
    // carries just a frame number and no source, so a repeated screenshot adds little to the page.
    if (step.screenshot_idx < 0 || step.screenshot_b64.empty()) return "";
    return fmt::format(
        "<details class=\"shot\"><summary>▶ 截图</summary><img loading=\"lazy\" data-frame=\"{}\" alt=\"step {}\"></details>",
        frames.id_for(step.screenshot_b64), step.index);
}

// Gives the five cells that match the table head in _trace_section; value and error share the
// target cell. step.index counts from 0 and is shown from 1.
std::string _step_row(const TraceStep& step, FrameStore& frames) {
    std::string row = fmt::format("<tr class=\"step{}\"><td class=\"snum\">{} {}</td><td class=\"slabel\">{}</td>",
                                  step.ok ? "" : " stepfail",
                                  step.ok ? "<span class=\"sok\">✓</span>" : "<span class=\"serr\">✗</span>",
                                  step.index + 1, _esc(step.label));
    row += fmt::format("<td class=\"starget\"><code>{}</code> ", _esc(step.target));
    if (!step.value.empty()) row += fmt::format("<span class=\"sval\">{}</span>", _esc(step.value));
    if (!step.error.empty()) row += fmt::format("<div class=\"serrtext\">{}</div>", _esc(step.error));
    row += "</td>";
    // A duration of 0 leaves the cell empty but still present, so the columns stay aligned.
    row += fmt::format("<td class=\"sdur\">{}</td>", step.duration_ms == 0 ? "" : fmt::format("{}ms", step.duration_ms));
    row += "<td>" + _screenshot_block(step, frames) + "</td></tr>";
    return row;
}

// The archive's path relative to `base_dir` by path text alone, or nullopt when it does not
// lie under it.
std::optional<fs::path> path_under(const fs::path& path, const fs::path& base_dir) {
    // An absolute and a relative path cannot be compared by their text, so this counts as not
    // under the folder, even if both lead to the same place.
    if (path.is_absolute() != base_dir.is_absolute()) return std::nullopt;
    auto it = path.begin();
    for (const fs::path& part : base_dir) {
        // Empty parts, as left by a trailing slash, and "." name no folder and are skipped. A base
        // of "." therefore matches any relative path, and out/./run/a.zip under out/run gives
        // a.zip.
        if (part.empty() || part == ".") continue;
        while (it != path.end() && (it->empty() || *it == ".")) ++it;
        // Whole parts are compared, so reports2/a.zip does not count as lying under reports.
        if (it == path.end() || *it != part) return std::nullopt;
        ++it;
    }
    fs::path rest;
    for (; it != path.end(); ++it) {
        if (!it->empty()) rest /= *it;
    }
    // The path was the base folder itself, which leaves nothing to link to.
    if (rest.empty()) return std::nullopt;
    return rest;
}

// Gives a link when the archive lies under base_dir and otherwise just its escaped file name.
std::string archive_link(const std::string& zip_path, const fs::path& base_dir) {
    const fs::path path(zip_path);
    const std::string name = _esc(path.filename().string());
    const std::optional<fs::path> relative = path_under(path, base_dir);
    if (!relative) return name;
    // Percent-encoded relative URL: a recorded path never becomes a scheme or another site.
    std::string href = url::quote(relative->generic_string(), "/");
    // A browser reads a leading "//" as the start of a host name, and an empty reference as the
    // page itself, so neither becomes a link.
    if (href.rfind("//", 0) == 0 || href.empty()) return name;
    return fmt::format("<a href=\"{}\">{}</a>", _esc(href), name);
}

// The read-cap warnings are added to the actor text because both ways out begin with it: they show
// above the step table as well as above the note for an unreadable trace.
std::string _trace_section(const TraceEntry& entry, const fs::path& base_dir, FrameStore& frames) {
    const timeline_reader::TraceData& data = entry.data;
    std::string actor = entry.actor.empty() ? "" : fmt::format("<div class=\"actor\">角色：{}</div>", _esc(entry.actor));
    // A read cap that was hit: what is shown is not all the archive holds.
    for (const std::string& warning : data.warnings) {
        actor += fmt::format("<div class=\"degraded capped\">trace 未完整读取：{}。</div>", _esc(warning));
    }
    // An archive that was read but holds no steps ends here too; without an error text it gets the
    // generic reason.
    if (!data.ok || data.steps.empty()) {
        return actor + fmt::format("<div class=\"degraded\">trace 未能解析（{}）。</div>",
                                   data.error.empty() ? std::string("无可解析的步骤") : _esc(data.error));
    }
    std::string out = actor;
    out += "<table class=\"steps\"><thead><tr><th>#</th><th>动作</th><th>目标 / 值</th><th>耗时</th><th>截图</th></tr></thead><tbody>";
    for (const TraceStep& step : data.steps) out += _step_row(step, frames);
    out += "</tbody></table>";
    const std::vector<timeline_reader::ConsoleMessage> errors = data.console_errors();
    if (!errors.empty()) {
        out += fmt::format("<div class=\"cons\">控制台错误 {}：<ul>", errors.size());
        for (const auto& message : errors) out += "<li>" + _esc(message.text) + "</li>";
        out += "</ul></div>";
    }
    out += fmt::format("<div class=\"net\">网络：{} 请求 · 失败 {}", data.network.total, data.network.failed.size());
    if (!data.network.failed.empty()) {
        out += "<ul>";
        // The count above covers all failed requests while the list stops at the limit: with 35
        // failures the page says 35 and lists 20.
        for (std::size_t i = 0; i < data.network.failed.size() && i < FAILED_REQUESTS_SHOWN; ++i) {
            out += "<li>" + _esc(data.network.failed[i]) + "</li>";
        }
        out += "</ul>";
    }
    out += "</div>";
    // Shell quoting comes first and HTML escaping second. The browser undoes the escaping, so the
    // button's data and the visible text both hold the command as quoted for the shell.
    const std::string command = _esc(view_command(entry.zip_path));
    out += fmt::format(
        "<div class=\"deep\">完整 trace：{} · <button type=\"button\" class=\"copy\" data-cmd=\"{}\">复制查看命令</button>"
        "<code class=\"cmd\">{}</code></div>",
        archive_link(entry.zip_path, base_dir), command, command);
    return out;
}

std::string _case_block(const CaseView& view, const fs::path& base_dir, FrameStore& frames) {
    // The default for an outcome missing from the badge table: it is shown as a question mark and
    // its own name. The outcomes in the table are distinct, so at most one entry replaces it.
    std::string chip_text = "? " + view.outcome;
    std::string_view chip_classes = "chip none";
    for (const Chip& chip : _OUTCOME_CHIP) {
        if (chip.outcome == view.outcome) {
            chip_text = std::string(chip.text);
            chip_classes = chip.classes;
        }
    }
    // Failed and errored cases start unfolded, the others folded.
    const bool failing = view.outcome == "failed" || view.outcome == "error";
    std::string out = fmt::format("<details class=\"test\" data-outcome=\"{}\" data-search=\"{}\"{}><summary>",
                                  _esc(view.outcome), _esc(text::lower(view.nodeid)), failing ? " open" : "");
    out += fmt::format("<span class=\"{}\">{}</span> <span class=\"nodeid\">{}</span> <span class=\"dur\">{}s</span> ",
                       chip_classes, _esc(chip_text), _esc(view.nodeid), json_text::float_repr(view.duration_s));
    for (const std::string& id : view.covers) out += "<span class=\"cover\">" + _esc(id) + "</span>";
    out += "</summary>";
    if (!view.longrepr.empty()) out += "<pre>" + _esc(view.longrepr) + "</pre>";
    if (view.traces.empty()) {
        out += "<div class=\"degraded\">本用例无 trace（--trace off 或采集失败）。</div>";
    } else {
        for (const TraceEntry& entry : view.traces) out += _trace_section(entry, base_dir, frames);
    }
    return out + "</details>";
}

std::string _render(const RunView& view, const fs::path& base_dir) {
    const Json& totals = view.totals;
    const Json passed = count_of(totals, "passed");
    // Errors count as failures in the card and on the filter button: 2 failed and 1 error show as
    // 3.
    const Json failed = add(count_of(totals, "failed"), count_of(totals, "error"));
    const Json skipped = count_of(totals, "skipped");

    std::string cases;
    // One store serves all cases, so frame numbers are unique across the page and a screenshot
    // shared by two cases is embedded once.
    FrameStore frames;
    for (const CaseView& view_case : view.cases) cases += _case_block(view_case, base_dir, frames);
    if (view.cases.empty()) cases = "<p>没有用例结果。</p>";

    std::string body = fmt::format("<div class=\"wrap\">\n<h1>{} · UI 回归报告</h1>\n<div class=\"meta\">{}</div>\n",
                                   _esc(view.project_name), _esc(view.generated_at));
    body += _summary_cards(view, passed, failed, skipped);
    body += "\n<div class=\"toolbar\">\n<input id=\"search-input\" type=\"search\" placeholder=\"搜索用例（按 / 聚焦）\">\n";
    body += fmt::format(
        "<div class=\"filter-btns\"><button type=\"button\" class=\"filter-btn active\" data-filter=\"all\">全部</button>"
        "<button type=\"button\" class=\"filter-btn\" data-filter=\"fail\">失败 {}</button>"
        "<button type=\"button\" class=\"filter-btn\" data-filter=\"pass\">通过 {}</button>"
        "<button type=\"button\" class=\"filter-btn\" data-filter=\"skip\">跳过 {}</button></div>\n</div>",
        number_text(failed), number_text(passed), number_text(skipped));
    body += "\n" + cases + "\n</div>";

    // The frame block stands before the script element because inline scripts run as the parser
    // reaches them, and the data has to be in the page by then. Styles and scripts go in
    // unescaped, as escaping would alter their code; braces inside them are harmless because fmt
    // interprets the format string, not its arguments.
    return fmt::format(
        "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<title>{}</title>\n<style>{}</style>\n"
        "</head>\n<body>\n{}\n{}<script>{}{}</script>\n</body>\n</html>\n",
        _esc(view.project_name + " UI 回归报告"), page_css(), body, frames.data_block(), frames_js(), page_js());
}

}  // namespace

std::string powershell_quote(std::string_view text) {
    // Inside single quotes PowerShell takes everything literally; a quote mark is doubled, and
    // so are the typographic single quotes it also reads as quote marks.
    static constexpr std::array<std::string_view, 5> MARKS = {"'", "\u2018", "\u2019", "\u201a", "\u201b"};
    std::string quoted = "'";
    // Compares the marks at the current byte and moves on by the length of the match, since the
    // typographic marks take several bytes. A byte that starts no mark is copied as it is. it's
    // becomes 'it''s', and an empty text becomes ''.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t taken = 0;
        for (const std::string_view mark : MARKS) {
            if (text.substr(i, mark.size()) == mark) {
                quoted += std::string(mark) + std::string(mark);
                taken = mark.size();
                break;
            }
        }
        if (taken == 0) {
            quoted += text[i];
            taken = 1;
        }
        i += taken;
    }
    return quoted + "'";
}

// The quoting style is fixed when the program is built, by its target platform.
std::string view_command(std::string_view zip_path) {
#ifdef _WIN32
    return "vxl ui report --trace " + powershell_quote(zip_path);
#else
    return "vxl ui report --trace " + shell_words::quote(zip_path);
#endif
}

std::string render_run_report(const RunView& view, const std::optional<fs::path>& base_dir) {
    return _render(view, base_dir.value_or(fs::path(".")));
}

std::optional<fs::path> write_run_report(const fs::path& reports_dir, const fs::path& results_json,
                                         std::string_view project_name, std::string_view report_name) {
    // The view comes before the folder is made, so a run without usable results leaves no empty
    // reports folder behind. An InvalidInput for a malformed document passes through to the
    // caller.
    const std::optional<RunView> view = build_run_view(results_json, reports_dir, project_name);
    if (!view) return std::nullopt;
    std::filesystem::create_directories(reports_dir);
    const fs::path page = reports_dir / std::string(report_name);
    // The page lies in reports_dir itself, so links relative to that folder work from the page.
    files::write_text_file(page, _render(*view, reports_dir));
    return page;
}

}  // namespace vexlorin::browser_outcome_page

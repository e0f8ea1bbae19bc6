/*
 * Turns a traceability model into one HTML page and writes it under the root's reports directory.
 * Control starts in write_merged_report, which checks the run id, builds the model, copies the
 * layer reports and hands their paths to render. The section helpers each return an HTML fragment,
 * which render joins in page order. The helpers share no mutable state: the model, the crash list
 * and the page's directory are passed down as arguments. Archiving has to come before rendering,
 * because the page links to the copies.
 */
#include "report/combined_page.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "api/common/project_config.hpp"
#include "core/process.hpp"
#include "core/pyvalue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vexlorin::combined_page {
namespace {

namespace fs = std::filesystem;
using traceability::LAYERS;
using traceability::RequirementRow;
using traceability::TraceabilityModel;

// Any name other than "ui" gets the API label, so a further layer would need its own branch here.
std::string_view layer_label(std::string_view layer) { return layer == "ui" ? "UI 层" : "API 层"; }

struct Chip {
    std::string_view status;
    std::string_view label;
    std::string_view classes;
};
constexpr std::array<Chip, 4> _STATUS_CHIP = {{
    {"pass", "✔ 通过", "chip pass"},
    {"fail", "✘ 失败", "chip fail"},
    {"skip", "⊘ 跳过", "chip skip"},
    {"none", "— 无用例", "chip none"},
}};

// The returned reference points into the constant table, so it stays valid for the whole run.
const Chip& status_chip(std::string_view status) {
    for (const Chip& chip : _STATUS_CHIP) {
        if (chip.status == status) return chip;
    }
    // A status missing from the table is shown as "none", which is why that entry must stay last.
    return _STATUS_CHIP.back();
}

// Gives a shared null for a missing key or a non-object, so callers can test the kind of the
// result without checking the lookup first. Otherwise the reference points into `object`, which
// must outlive it; do not pass a temporary.
const Json& member(const Json& object, const char* key) {
    static const Json null = nullptr;
    if (!object.is_object()) return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// Text of a data value: strings as they are, anything else as Python's str().
std::string text_of(const Json& value) { return pyvalue::str(value); }

// A run id becomes part of file names: it must not name another directory.
void check_run_id(std::string_view run_id) {
    // The separator test refuses "../x" and "a/b", while "." and ".." contain no separator and
    // need their own comparisons. A NUL is refused because the system's path calls would end the
    // name there.
    if (run_id.empty() || run_id == "." || run_id == ".." || run_id.find_first_of("/\\") != std::string_view::npos ||
        run_id.find('\0') != std::string_view::npos) {
        throw InvalidInput(fmt::format("invalid run id: {}", pyvalue::repr_text(run_id)));
    }
}

// The first entry for a layer wins. The pointer refers into `crashes` and is valid as long as that
// vector is unchanged.
const LayerCrash* crash_of(const LayerCrashes& crashes, std::string_view layer) {
    for (const LayerCrash& crash : crashes) {
        if (crash.layer == layer) return &crash;
    }
    return nullptr;
}

// How a crashed layer ended, in words: the signal, or the exit status without a document.
std::string crash_text(const LayerCrash& crash) {
    // The signal decides first: with signal 9 and exit code 137 the text names signal 9 and leaves
    // out the 137.
    if (crash.signal != 0) {
        return fmt::format("测试进程被信号 {}（{}）终止", crash.signal, process::signal_name(crash.signal));
    }
    return fmt::format("测试进程以退出码 {} 结束，未写出结果文件", crash.exit_code);
}

std::string _summary_cards(const TraceabilityModel& model, const LayerCrashes& crashes) {
    std::string out = "<div class=\"cards\">";
    for (std::string_view layer : LAYERS) {
        const Json* payload = model.result(layer);
        const traceability::LayerSummary summary = traceability::summarize_layer(payload);
        std::string state;
        std::string note;
        // The order of these tests matters. A crash comes first, so a layer whose document counts
        // 0 failures is still marked bad if its process died. The missing payload comes next, so
        // that a layer that did not run is not reported as all passed by the last branch.
        if (const LayerCrash* crash = crash_of(crashes, layer)) {
            state = "bad";
            note = "异常结束：" + crash_text(*crash);
        } else if (payload == nullptr) {
            state = "na";
            note = "未执行 / 无测试";
        } else if (pyvalue::truthy(summary.failed)) {
            state = "bad";
            note = "失败 " + number_text(summary.failed);
        } else {
            state = "ok";
            note = "全部通过";
        }
        // The counts are printed for a crashed layer too, so its card can read 5/5 beside the
        // crash note. A summary with 5 passed, 6 total and 1 failed gives "5/6" followed by "失败
        // 1".
        out += fmt::format(
            "<div class=\"card {}\"><div class=\"title\">{}</div><div class=\"nums\"><b>{}/{}</b>{} · 跳过 {} · {}s</div></div>",
            state, layer_label(layer), number_text(summary.passed), number_text(summary.total), note,
            number_text(summary.skipped), json_text::float_repr(summary.duration));
    }
    return out + "</div>";
}

std::string _layer_report_links(const LayerReports& layer_reports, const std::optional<fs::path>& base_dir) {
    // Links are relative to the page's directory, so without one there is nothing to link from and
    // the whole line is dropped.
    if (layer_reports.empty() || !base_dir) return "";
    std::vector<std::string> links;
    for (const auto& [layer, path] : layer_reports) {
        const std::optional<std::string> href = relative_href(path, *base_dir);
        const std::string text = std::string(layer_label(layer)) + "明细";
        // If no relative path can be formed, the label stays as plain text and the layer is still
        // mentioned.
        links.push_back(href ? fmt::format("<a href=\"{}\">{}</a>", _esc(*href), text) : text);
    }
    std::string out = "<div class=\"meta\" style=\"margin-top:10px\">分层报告：";
    for (std::size_t i = 0; i < links.size(); ++i) out += (i == 0 ? "" : " · ") + links[i];
    return out + "</div>";
}

std::string _matrix(const TraceabilityModel& model) {
    if (model.rows.empty()) return "<p>没有任何用例带 <code>@pytest.mark.covers</code> 标注，矩阵为空。</p>";
    std::string out = "<table><thead><tr><th>需求</th><th>描述</th><th>UI 层</th><th>API 层</th></tr></thead><tbody>";
    for (const RequirementRow& row : model.rows) {
        out += fmt::format("<tr><td><b>{}</b></td><td>{}", _esc(row.req_id), _esc(row.text));
        // A requirement that cases refer to but the intent does not define keeps its row and is
        // flagged, so a mistyped id shows up in the matrix.
        if (!row.defined) out += "<div class=\"undef\">intent 未定义此 REQ</div>";
        out += "</td>";
        for (std::string_view layer : LAYERS) {
            // Cells follow the order of LAYERS, while the header row above is fixed text with UI
            // before API; the two have to agree.
            const Chip& chip = status_chip(row.layer_status(layer));
            out += fmt::format("<td><span class=\"{}\">{}</span>", chip.classes, chip.label);
            const std::size_t count = row.layer_cases(layer).size();
            if (count > 0) out += fmt::format("<span class=\"count\">{} 例</span>", count);
            out += "</td>";
        }
        out += "</tr>";
    }
    return out + "</tbody></table>";
}

// A property becomes a link when its value is the absolute path of an existing regular file and a
// page directory is known; anything else is printed as text. With the page in /r/reports,
// "/r/a/shot.png" links to ../a/shot.png and shows just "shot.png".
std::string _prop_html(const Json& key, const Json& value, const std::optional<fs::path>& base_dir) {
    const std::string value_text = text_of(value);
    if (base_dir && value.is_string() && !value_text.empty()) {
        const fs::path path(value_text);
        std::error_code ec;
        // A relative value would be looked up from the process's working directory, hence the
        // absolute test first. With the error code, a path that cannot be examined counts as no
        // file instead of throwing.
        if (path.is_absolute() && fs::is_regular_file(path, ec)) {
            if (const std::optional<std::string> href = relative_href(path, *base_dir)) {
                return fmt::format("<div class=\"props\">{}: <a href=\"{}\">{}</a></div>", _esc(text_of(key)),
                                   _esc(*href), _esc(path.filename().string()));
            }
        }
    }
    return fmt::format("<div class=\"props\">{}: {}</div>", _esc(text_of(key)), _esc(value_text));
}

std::string _failures(const TraceabilityModel& model, const std::optional<fs::path>& base_dir,
                      const LayerCrashes& crashes) {
    std::string out;
    for (std::string_view layer : LAYERS) {
        // The crash entry does not replace the layer's cases: failures recorded in its document
        // are still listed below it.
        if (const LayerCrash* crash = crash_of(crashes, layer)) {
            out += fmt::format(
                "<details><summary><span class=\"chip fail\">{}</span> 测试进程异常结束</summary><pre>{}；"
                "本层结果不完整，未列出的用例可能没有运行。</pre></details>",
                layer_label(layer), _esc(crash_text(*crash)));
        }
        const Json* document = model.result(layer);
        if (document == nullptr || !pyvalue::truthy(*document)) continue;
        const Json& cases = member(*document, "cases");
        if (!cases.is_array()) continue;
        for (const Json& result_case : cases) {
            const Json& outcome = member(result_case, "outcome");
            // A case without an outcome yields null here, equals neither text and is skipped.
            if (!(outcome == "failed" || outcome == "error")) continue;
            std::vector<std::string> ids;
            const Json& covers = member(result_case, "covers");
            if (covers.is_array()) {
                for (const Json& id : covers) ids.push_back(text_of(id));
            }
            std::string covers_text;
            // Ids are joined with single spaces, so ["R1", "R2"] becomes "R1 R2".
            for (std::size_t i = 0; i < ids.size(); ++i) covers_text += (i == 0 ? "" : " ") + ids[i];
            if (ids.empty()) covers_text = "（无 covers 标注）";
            const Json& longrepr = member(result_case, "longrepr");
            const std::string failure = pyvalue::truthy(longrepr) ? text_of(longrepr) : "（无失败详情）";
            out += fmt::format(
                "<details><summary><span class=\"chip fail\">{}</span> <span class=\"nodeid\">{}</span> · {}</summary><pre>{}</pre>",
                layer_label(layer), _esc(text_of(member(result_case, "nodeid"))), _esc(covers_text), _esc(failure));
            const Json& properties = member(result_case, "user_properties");
            if (properties.is_array()) {
                for (const Json& pair : properties) {
                    // Properties are expected as [name, value] arrays; an entry of another shape
                    // is skipped without dropping the rest of the case.
                    if (pair.is_array() && pair.size() == 2) out += _prop_html(pair[0], pair[1], base_dir);
                }
            }
            out += "</details>";
        }
    }
    // Empty means neither a crash nor a failed case was found; a crash alone is enough to suppress
    // this message.
    return out.empty() ? "<p>本次回归没有失败用例。</p>" : out;
}

std::string _uncovered(const TraceabilityModel& model) {
    if (model.uncovered.empty()) return "<p>intent 中的需求均有用例覆盖。</p>";
    std::string out = "<table><thead><tr><th>需求</th><th>描述</th></tr></thead><tbody>";
    for (const RequirementRow& row : model.uncovered) {
        out += fmt::format("<tr><td><b>{}</b></td><td>{}</td></tr>", _esc(row.req_id), _esc(row.text));
    }
    return out + "</tbody></table>";
}

// The name is decoration, so a missing or unreadable config must not stop the report. The empty
// result makes render use its default heading.
std::string project_name_of(const fs::path& root) {
    try {
        const std::optional<fs::path> found = project_config::find_config(root);
        if (!found) return "";
        return project_config::load_project_config(*found).name;
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

LayerReports _archive_layer_reports(const fs::path& root, std::string_view run_id, const fs::path& runs_dir,
                                    const TraceabilityModel& model) {
    LayerReports archived;
    // The UI source path carries no run id, unlike the API one, so the file's presence does not
    // show which run wrote it. The model's result for the layer is therefore required as well.
    const std::array<std::pair<std::string_view, fs::path>, 2> sources = {{
        {"ui", root / "webui_tests" / "reports" / "report.html"},
        {"api", root / ".brantiq" / fmt::format("report-{}.html", run_id)},
    }};
    for (const auto& [layer, source] : sources) {
        std::error_code ec;
        // A layer whose report file is absent is skipped quietly and gets no link on the page.
        if (model.result(layer) == nullptr || !fs::is_regular_file(source, ec)) continue;
        const fs::path copy = runs_dir / fmt::format("{}_report.html", layer);
        files::write_text_file(copy, files::read_bytes(source));
        archived.emplace_back(std::string(layer), copy);
    }
    return archived;
}

std::string render(const TraceabilityModel& model, std::string_view run_id, std::string_view project_name,
                   const std::optional<fs::path>& base_dir, const LayerReports& layer_reports,
                   const LayerCrashes& crashes) {
    std::string finished;
    for (const auto& [layer, document] : model.results) {
        const Json& value = member(document, "finished");
        const std::string text = value.is_null() ? "" : text_of(value);
        // Keeps the latest finish time by comparing text, which matches time order as long as the
        // values share one fixed-width format: "10:00" sorts after "09:59", but "9:59" would sort
        // after "10:00". A missing value becomes "" and loses to any other.
        finished = std::max(finished, text);
    }
    const std::string title = fmt::format("vexlorin 统一回归报告 · {}", run_id);
    // The style sheet goes in unescaped, because HTML does not decode entities inside a style
    // element. Its braces are harmless to fmt since it is an argument, not part of the format
    // string.
    std::string page = fmt::format(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n<title>{}</title><style>{}</style></head>\n",
        _esc(title), _CSS());
    page += "<body><div class=\"wrap\">\n";
    page += fmt::format("<h1>{} 统一回归报告</h1>\n", project_name.empty() ? std::string("vexlorin") : _esc(project_name));
    page += fmt::format("<div class=\"meta\">{}{}</div>\n", _esc(run_id), finished.empty() ? "" : " · " + _esc(finished));
    page += _summary_cards(model, crashes) + "\n";
    page += _layer_report_links(layer_reports, base_dir) + "\n";
    page += "<h2>需求追溯矩阵</h2>\n" + _matrix(model) + "\n";
    page += "<h2>失败明细</h2>\n" + _failures(model, base_dir, crashes) + "\n";
    page += "<h2>未覆盖需求</h2>\n" + _uncovered(model) + "\n";
    page += "</div></body></html>\n";
    return page;
}

fs::path write_merged_report(const fs::path& root, std::string_view run_id, const fs::path& runs_dir,
                             const LayerCrashes& crashes, const std::optional<std::string>& given_name) {
    // Must run first, since the id is put into file names both when archiving and when naming the
    // page.
    check_run_id(run_id);
    const TraceabilityModel model = traceability::build_model(root, runs_dir);
    // A given but empty name is kept and does not trigger the config lookup; the heading then
    // falls back to the default.
    const std::string project_name = given_name ? *given_name : project_name_of(root);
    const LayerReports archived = _archive_layer_reports(root, run_id, runs_dir, model);
    const fs::path reports_dir = root / "reports";
    fs::create_directories(reports_dir);
    const fs::path page_path = reports_dir / fmt::format("report-{}.html", run_id);
    // The directory passed as the link base must be the one the page is written to, or its
    // relative links would point elsewhere.
    files::write_text_file(page_path, render(model, run_id, project_name, reports_dir, archived, crashes));
    return page_path;
}

}  // namespace vexlorin::combined_page

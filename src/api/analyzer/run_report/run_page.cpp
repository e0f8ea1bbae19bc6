// The run report page: shell, summary card, diff card, test list, call panels.
#include "api/analyzer/run_report/run_page.hpp"

#include "core/errors.hpp"
#include "core/markup.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace vexlorin::run_page {
namespace {

#include "api/analyzer/run_report/run_page_texts.inc"

// Takes raw text: a value escaped twice would show its entities on the page. Escaping is therefore
// left to the place where markup is put together.
std::string escaped(std::string_view text) { return markup::html_escape(text, true); }

// A markup fragment with {name} slots, split once; fill() writes it with a value per slot.
class Fragment {
public:
    // Splits "a{x}b{y}" into the literals "a", "b", "" and the slots "x", "y". Every opening brace
    // starts a slot and needs a closing one, so a template cannot hold a literal brace. The pieces
    // are views into `text`, which must outlive the Fragment.
    explicit Fragment(std::string_view text) {
        std::size_t start = 0;
        for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', start)) {
            const std::size_t close = text.find('}', open);
            literals_.push_back(text.substr(start, open - start));
            slots_.push_back(text.substr(open + 1, close - open - 1));
            start = close + 1;
        }
        literals_.push_back(text.substr(start));
    }

    using Values = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    // Writes the fragment to `out` piece by piece; after the value of each slot, `more` may add
    // to it.
    void write(Values values, const PageSink& out,
               const std::function<void(std::string_view slot)>& more) const {
        // `more` runs after a slot's value and before the next literal, so whatever it writes to
        // the same sink lands inside that slot.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            out(literals_[i]);
            out(value_of(values, slots_[i]));
            more(slots_[i]);
        }
        out(literals_.back());
    }

    // The sum only sizes the reservation: it counts each value once, so a slot that appears twice
    // may still make the string grow.
    std::string fill(Values values) const {
        std::size_t size = 0;
        for (std::string_view literal : literals_) size += literal.size();
        for (const auto& [name, value] : values) size += value.size();
        std::string out;
        out.reserve(size);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            out += literals_[i];
            out += value_of(values, slots_[i]);
        }
        out += literals_.back();
        return out;
    }

private:
    // A value whose name matches no slot is ignored, but a slot without a value throws, so a slot
    // added to a template must also be supplied by its callers.
    static std::string_view value_of(Values values, std::string_view slot) {
        for (const auto& [name, value] : values) {
            if (name == slot) return value;
        }
        throw Error(fmt::format("no value for the page slot {}", slot));
    }

    // Holds one element more than `slots_`: literal i stands before slot i, and the last one
    // closes the fragment.
    std::vector<std::string_view> literals_;
    std::vector<std::string_view> slots_;
};

// Leaves the fallback to the caller: "?" for an icon on a test card, "unk" for a class, and
// nothing for an icon in the summary chips.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view key) {
    for (const auto& [name, value] : table) {
        if (name == key) return value;
    }
    return std::nullopt;
}

std::string_view icon_of(std::string_view outcome) { return lookup(_OUTCOME_ICON, outcome).value_or("?"); }
std::string_view class_of(std::string_view outcome) { return lookup(_OUTCOME_CLASS, outcome).value_or("unk"); }

// Puts newlines between parts only, so a caller that needs one at either end adds it itself.
std::string join_lines(const std::vector<std::string>& parts) {
    std::size_t size = 0;
    for (const std::string& part : parts) size += part.size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += '\n';
        out += parts[i];
    }
    return out;
}

}  // namespace

// Read on the first call and kept for the life of the program, so the returned reference stays
// valid. If the read throws, the static stays uninitialized and the next call tries again.
const std::string& _CSS() {
    static const std::string css = settings::read_data_file("api/run_report/run_page.css");
    return css;
}

const std::string& _JS() {
    static const std::string js = settings::read_data_file("api/run_report/run_page.js");
    return js;
}

namespace {

// A list member; anything else reads as an empty list.
const Json& list_member(const Json& doc, std::string_view key) {
    // Static because the function returns a reference, which must not point at a local. Otherwise
    // the result refers into `doc`, so `doc` has to outlive it.
    static const Json EMPTY = Json::array();
    const Json& value = json_text::get(doc, key);
    return value.is_array() ? value : EMPTY;
}

// The text form of a member, empty when it is missing or null.
std::string text_member(const Json& doc, std::string_view key) {
    // Strings are returned without quotes; other values, such as numbers, take their
    // `pyvalue::str` form. The result is not escaped yet.
    const Json& value = json_text::get(doc, key);
    if (value.is_null()) return "";
    return value.is_string() ? value.get<std::string>() : pyvalue::str(value);
}

// Header value differences with the values of sensitive names masked: the comparison masks only
// a few names of its own.
Json masked_issue_detail(const Json& issue) {
    // Only a list under the kind "header_value_mismatch" is altered; the detail of other issues is
    // returned unchanged.
    const Json& detail = json_text::get(issue, "detail");
    if (json_text::get(issue, "kind") != "header_value_mismatch" || !detail.is_array()) return detail;
    // Works on a copy, since the diff belongs to the caller and is read-only here.
    Json out = detail;
    for (Json& entry : out) {
        // Masking depends on the header's name, so an entry without a string name is left as it
        // is, and so is a side that is not a string.
        if (!entry.is_object() || !json_text::get(entry, "name").is_string()) continue;
        if (!secrets::is_sensitive_name(entry["name"].get<std::string>())) continue;
        for (const char* key : {"baseline_value", "run_value"}) {
            if (entry.contains(key) && entry[key].is_string()) entry[key] = secrets::mask(entry[key].get<std::string>());
        }
    }
    return out;
}

// Whether a date-and-time text names its zone after the time ("Z", "+08:00", "-0500").
bool has_zone(std::string_view time) {
    // The search starts after the separator because a date has hyphens of its own: "2024-01-02
    // 03:04:05" has no zone, while "2024-01-02T03:04:05+08:00" does. A text with no separator
    // counts as having none.
    const auto separator = time.find_first_of("T ");
    return separator != std::string_view::npos &&
           time.substr(separator + 1).find_first_of("+-Zz") != std::string_view::npos;
}

// The session's creation time with its zone: the store writes it in UTC without saying so.
std::string created_text(const std::string& created_at) {
    // An empty time stays empty instead of turning into a bare "UTC".
    if (created_at.empty() || has_zone(created_at)) return escaped(created_at);
    return escaped(created_at) + " UTC";
}

// Each width is the count's share of `total_tests`: with 3 passed and 1 failed out of 4, the
// segments take 75.00% and 25.00%.
std::string bar_segments(const RunReportData& data) {
    std::string out;
    if (data.total_tests != 0) {
        const std::pair<std::string_view, std::int64_t> pairs[] = {
            {"pass", data.counts.passed}, {"fail", data.counts.failed}, {"err", data.counts.error},
            {"skip", data.counts.skipped}, {"unk", data.counts.unknown}};
        for (const auto& [css_class, count] : pairs) {
            // Leaves out empty segments. If all of them are left out, or there are no tests, the
            // fallback below draws one full-width "unk" segment.
            if (count == 0) continue;
            const double width = static_cast<double>(count) * 100.0 / static_cast<double>(data.total_tests);
            out += fmt::format(R"(<span class="bar-seg {}" style="width:{:.2f}%" title="{} {}"></span>)", css_class,
                               width, css_class, count);
        }
    }
    return out.empty() ? std::string(R"(<span class="bar-seg unk" style="width:100%"></span>)") : out;
}

// A side of a call whose raw text cannot be built is left empty and explained in the panel.
std::string side_text(const db::ApiCallRow& call, std::string (*build)(const db::ApiCallRow&),
                      std::string_view side, std::vector<std::string>& warnings) {
    std::string raw;
    // Only `Error` becomes a warning, so one call that cannot be rebuilt does not cost the whole
    // page; other exceptions pass through.
    try {
        raw = build(call);
    } catch (const Error& e) {
        warnings.push_back(fmt::format("{} not shown: {}", side, e.what()));
        return "";
    }
    // The page declares UTF-8, so invalid bytes are replaced before the text goes in, and the
    // warning tells the reader that the pane differs from what was recorded.
    if (!text::is_valid_utf8(raw)) {
        warnings.push_back(fmt::format("{} holds bytes that are not UTF-8, shown as \uFFFD", side));
        raw = text::decode_lossy(raw);
    }
    return raw;
}

}  // namespace

// Sends the page to `out` in document order, piece by piece, so a large report need not be held in
// memory as one string. An exception part-way leaves the pieces already written in the sink.
void _write_html(const RunReportData& data, const PageSink& out) {
    // A session without a name is titled by its id.
    const std::string title = fmt::format("{}{}", TITLE_PREFIX,
                                          data.session.name.empty() ? std::to_string(data.session.id) : data.session.name);
    out("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    out("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n");
    out(fmt::format("<title>{}</title>\n<style>", escaped(title)));
    // Written unescaped, as the script is further down: browsers do not decode entities inside
    // style and script elements.
    out(_CSS());
    out("</style>\n</head>\n<body>\n");
    out(_render_summary(data));
    out("\n");
    // A diff takes precedence over a diff error. With neither, the page goes from the summary
    // straight to the tests.
    if (data.diff) {
        _write_diff(*data.diff, out);
        out("\n");
    } else if (data.diff_error) {
        out(_render_diff_failure(*data.diff_error));
        out("\n");
    }
    // The spool is passed as a plain pointer and stays owned by `data`. It may be null as long as
    // no test has spooled content.
    _write_tests(data.tests, data.stats, data.counts, out, data.spool.get());
    out("\n<script>");
    out(_JS());
    out("</script>\n</body>\n</html>\n");
}

// Collects the output of `_write_html`, so the streamed page and the string form cannot drift
// apart.
std::string _render_html(const RunReportData& data) {
    std::string page;
    _write_html(data, [&page](std::string_view piece) { page += piece; });
    return page;
}

std::string _render_summary(const RunReportData& data) {
    const db::SessionRow& session = data.session;
    const OutcomeCounts& counts = data.counts;
    // Stays empty when there are no orphan calls, and its entry in `lines` is then just
    // indentation. The chip for unknown outcomes works the same way.
    const std::string orphan_chip =
        data.stats.orphan_calls != 0 ? fmt::format("{}{}{}", ORPHAN_CHIP_OPEN, data.stats.orphan_calls, ORPHAN_CHIP_CLOSE)
                                     : "";
    const std::string unknown_chip =
        counts.unknown != 0 ? fmt::format("{}{}{}", UNKNOWN_CHIP_OPEN, counts.unknown, UNKNOWN_CHIP_CLOSE) : "";
    // A missing base URL and an empty one read the same. NO_BASE_URL goes in unescaped, unlike the
    // recorded URL.
    const std::string base_url = session.base_url && !session.base_url->empty() ? escaped(*session.base_url)
                                                                                 : std::string(NO_BASE_URL);
    // Unlike `icon_of`, an outcome missing from the table gives no icon here instead of "?".
    const auto icon = [](std::string_view outcome) { return lookup(_OUTCOME_ICON, outcome).value_or(""); };
    // The order of the entries is the order of the markup, and opening and closing tags sit in
    // separate entries, so moving or dropping one can unbalance the card.
    std::vector<std::string> lines = {
        R"(<div class="card summary">)",
        R"(  <div class="row top">)",
        "    <div>",
        fmt::format(R"(      <div class="session-name">{}</div>)", escaped(session.name)),
        fmt::format("      {}{}{}{}</div>", SESSION_LINE_OPEN, session.id, CREATED_SEPARATOR, created_text(session.created_at)),
        fmt::format(R"(      <div class="muted">base URL: {}</div>)", base_url),
        "    </div>",
        fmt::format("    {}{}{}</div>", GENERATED_OPEN, escaped(data.generated_at),
                    data.generated_zone.empty() ? "" : " " + escaped(data.generated_zone)),
        "  </div>",
        fmt::format(R"(  <div class="bar">{}</div>)", bar_segments(data)),
        R"(  <div class="counts">)",
        fmt::format(R"(    <span class="chip pass">{} {}{})", icon("passed"), counts.passed, PASSED_CHIP_CLOSE),
        fmt::format(R"(    <span class="chip fail">{} {}{})", icon("failed"), counts.failed, FAILED_CHIP_CLOSE),
        fmt::format(R"(    <span class="chip err">{} {}{})", icon("error"), counts.error, ERROR_CHIP_CLOSE),
        fmt::format(R"(    <span class="chip skip">{} {}{})", icon("skipped"), counts.skipped, SKIPPED_CHIP_CLOSE),
        "    " + unknown_chip,
        fmt::format("    {}{}{}", TOTAL_TESTS_OPEN, data.total_tests, TOTAL_TESTS_CLOSE),
        fmt::format(R"(    <span class="chip muted">{}{})", data.total_calls, TOTAL_CALLS_CLOSE),
        fmt::format("    {}{}/{}{}", TESTS_WITH_CALLS_OPEN, data.stats.tests_with_calls, data.total_tests,
                    TESTS_WITH_CALLS_CLOSE),
        "    " + orphan_chip,
        "  </div>",
        "</div>",
    };
    return "\n" + join_lines(lines) + "\n";
}

// Walks the endpoints twice: first to count issues by kind, because the chips stand in the card's
// heading above the table, then to write the rows. Missing or malformed lists read as empty, so a
// partial diff still renders.
void _write_diff(const Json& diff, const PageSink& out) {
    const Json& endpoints = list_member(diff, "endpoints_with_issues");
    const Json& missing = list_member(diff, "missing_in_run");

    std::map<std::string, std::int64_t> kinds;  // std::string order is code point order
    for (const Json& endpoint : endpoints) {
        for (const Json& call : list_member(endpoint, "calls")) {
            for (const Json& issue : list_member(call, "issues")) {
                const Json& kind = json_text::get(issue, "kind");
                // Counts issues, not calls: a call with two "status_mismatch" issues adds 2 to
                // that chip. An issue with a null kind is counted under "?".
                ++kinds[kind.is_null() ? std::string("?") : pyvalue::str(kind)];
            }
        }
    }
    std::string chips;
    for (const auto& [kind, count] : kinds) {
        chips += fmt::format(R"(<span class="chip warn">{}{}{}</span>)", escaped(kind), KIND_COUNT_SEPARATOR, count);
    }
    // This looks at issue kinds alone, so "no issues" can stand beside the missing_in_run chip
    // when the run lacks endpoints but the compared calls agree.
    if (kinds.empty()) chips = R"(<span class="chip muted">no issues</span>)";
    if (!missing.empty()) chips += fmt::format(R"(<span class="chip warn">missing_in_run · {}</span>)", missing.size());

    const auto id_text = [&](std::string_view key) { return escaped(pyvalue::str(json_text::get(diff, key))); };
    // The empty first entry makes the card start on a new line, and the last one is the
    // indentation that the table follows directly.
    const std::vector<std::string> head = {
        "",
        R"(<div class="card diff">)",
        "  <details>",
        "    <summary>",
        fmt::format("      {}", DIFF_TITLE),
        fmt::format(R"(      <span class="muted">baseline #{}{}{}</span>)", id_text("baseline_session_id"),
                    DIFF_IDS_SEPARATOR, id_text("run_session_id")),
        fmt::format(R"(      <span class="counts inline">{}</span>)", chips),
        "    </summary>",
        "    ",
    };
    out(join_lines(head));

    // The table goes out a row at a time; a call with issues gives a kind, so `kinds` tells
    // whether there is one.
    if (!kinds.empty() || !missing.empty()) {
        out("<table class=\"diff-table\"><thead><tr><th>method</th><th>path</th><th>status</th>"
            "<th>issues</th></tr></thead><tbody>");
    }
    for (const Json& endpoint : endpoints) {
        for (const Json& call : list_member(endpoint, "calls")) {
            const Json& issues = list_member(call, "issues");
            // Uses the same `issues` lists that filled `kinds`, so a row is written only when the
            // table was opened above.
            if (issues.empty()) continue;
            std::string row = fmt::format(
                R"(<tr><td><code>{}</code></td><td><code>{}</code></td><td>{}</td><td><ul class="issues">)",
                escaped(text_member(call, "method")), escaped(text_member(call, "path")),
                escaped(pyvalue::str(json_text::get(call, "status_code"))));
            // A call takes one row however many issues it has; they become items of a list in the
            // last cell. The row is sent as soon as it is complete.
            for (const Json& issue : issues) {
                // The order matters: masking needs the structured detail, and escaping comes last
                // so that it covers the final text and no entity is cut by an earlier step.
                row += fmt::format("<li><strong>{}</strong>: <code>{}</code></li>", escaped(text_member(issue, "kind")),
                                   escaped(_short(masked_issue_detail(issue))));
            }
            row += "</ul></td></tr>";
            out(row);
        }
    }
    // These entries have neither a status nor issues, so one cell spans both columns. Two ids in
    // `baseline_call_ids` read "baseline-only (2 call(s))".
    for (const Json& entry : missing) {
        out(fmt::format(
            R"(<tr class="missing"><td><code>{}</code></td><td><code>{}</code></td><td colspan="2">baseline-only ({} call(s))</td></tr>)",
            escaped(text_member(entry, "method")), escaped(text_member(entry, "path_template")),
            list_member(entry, "baseline_call_ids").size()));
    }
    // Must repeat the condition that opened the table, or the tags no longer pair up.
    if (!kinds.empty() || !missing.empty()) out("</tbody></table>");
    out("\n  </details>\n</div>\n");
}

std::string _render_diff(const Json& diff) {
    std::string card;
    _write_diff(diff, [&card](std::string_view piece) { card += piece; });
    return card;
}

std::string _render_diff_failure(std::string_view message) {
    return fmt::format(R"(<div class="card warn">diff embedding failed: {}</div>)", escaped(message));
}

// Errors count as failures here: 2 failed and 1 error give 3 under "failed". Tests with an unknown
// outcome appear in none of the three numbers.
std::string _render_test_toolbar(const OutcomeCounts& counts) {
    static const Fragment toolbar(TOOLBAR);
    // The strings made by `std::to_string` are temporaries that the slot values only view. They
    // last until the end of this full expression, so the values must not be kept in a variable
    // first.
    return toolbar.fill({{"failed", std::to_string(counts.failed + counts.error)},
                         {"passed", std::to_string(counts.passed)},
                         {"skipped", std::to_string(counts.skipped)}});
}

// Groups the tests by module, puts the modules with the worst outcomes first, and does the same
// with the tests inside each. Only pointers are sorted, so the caller's list keeps its order and
// must outlive the call.
void _write_tests(const std::vector<TestEntry>& tests, const CallStats& stats, const OutcomeCounts& counts,
                  const PageSink& out, ReportSpool* spool) {
    struct Module {
        std::string name;
        std::vector<const TestEntry*> tests;
        // Lowest `outcome_rank` among the module's tests, a lower rank being worse. 99 is only the
        // starting point for the minimum, since a module gets its first test as soon as it is
        // created.
        int worst = 99;
        std::int64_t non_pass = 0;
    };
    std::vector<Module> modules;
    // Maps a module name to its index in `modules`. Indices survive the vector's growth, where
    // pointers would not, but they no longer apply once `modules` is sorted.
    std::map<std::string, std::size_t> module_of;
    for (const TestEntry& test : tests) {
        std::string name = _module_of(test.test_id);
        // For a new name, the stored index is the size before the push, which is where the new
        // module lands. The map copies `name` as its key, so the move on the next line leaves that
        // key intact.
        const auto [it, is_new] = module_of.try_emplace(name, modules.size());
        if (is_new) modules.push_back({std::move(name), {}});
        Module& module = modules[it->second];
        module.tests.push_back(&test);
        module.worst = std::min(module.worst, outcome_rank(test.outcome));
        if (test.outcome != "passed") ++module.non_pass;
    }
    // Of two modules with the same worst outcome, one with 3 tests that did not pass comes before
    // one with 1. Names are unique by now, so the last comparison settles every tie.
    std::sort(modules.begin(), modules.end(), [](const Module& a, const Module& b) {
        if (a.worst != b.worst) return a.worst < b.worst;
        if (a.non_pass != b.non_pass) return a.non_pass > b.non_pass;
        return a.name < b.name;
    });

    // One line a part, as the test cards are rendered.
    out(R"(<div class="card tests">)");
    // Puts the newline before each part, so the section ends without one and the caller decides
    // what follows.
    const auto line = [&out](std::string_view part) {
        out("\n");
        out(part);
    };
    line(Fragment(TESTS_HEAD).fill({{"toolbar", _render_test_toolbar(counts)}}));
    if (tests.empty()) line(NO_TESTS_LINE);
    for (Module& module : modules) {
        // Stable, so tests with the same outcome rank and the same id stay in the order of
        // `tests`.
        std::stable_sort(module.tests.begin(), module.tests.end(), [](const TestEntry* a, const TestEntry* b) {
            const int rank_a = outcome_rank(a->outcome);
            const int rank_b = outcome_rank(b->outcome);
            if (rank_a != rank_b) return rank_a < rank_b;
            return a->test_id < b->test_id;
        });
        line(fmt::format(R"(<div class="module"><div class="module-name">{}</div>)", escaped(module.name)));
        // Each card goes straight to the sink, so only one card's in-memory text has to exist at a
        // time.
        for (const TestEntry* test : module.tests) {
            out("\n");
            _write_test(*test, stats, spool, out);
        }
        line("</div>");
    }
    line("</div>");
}

// Gives no spool, so it suits tests whose calls and failure text are held in memory; a spooled one
// makes `_write_test` throw.
std::string _render_tests(const std::vector<TestEntry>& tests, const CallStats& stats, const OutcomeCounts& counts) {
    std::string section;
    _write_tests(tests, stats, counts, [&section](std::string_view piece) { section += piece; });
    return section;
}


// The leading space separates the call from whatever precedes it, so these texts can be appended
// as they are, for example " GET /users 200".
std::string _call_search_text(const db::ApiCallRow& call) {
    // The store always holds a status code, so every call adds one.
    return fmt::format(" {} {} {}", call.method, call.path, call.status_code);
}

// Lower-cased once as a whole, so a search has to lower-case its query to match.
std::string _test_search_blob(const TestEntry& test) {
    std::string blob = test.test_id;
    for (const db::ApiCallRow& call : test.calls) blob += _call_search_text(call);
    return text::lower(blob);
}

// A present but empty failure text gives no block at all, not an empty box.
std::string _longrepr_block(std::string_view longrepr) {
    return longrepr.empty() ? "" : fmt::format(R"(<pre class="longrepr">{}</pre>)", escaped(longrepr));
}

void _write_test(const TestEntry& test, const CallStats& stats, ReportSpool* spool, const PageSink& out) {
    // Checked before any output, so a missing spool does not leave half a card in the sink. The
    // slot callback further down relies on this and uses `spool` without testing it.
    if ((test.spooled_calls != 0 || !test.spooled_longrepr.empty()) && spool == nullptr) {
        throw Error("a test's calls were spooled, and the spool is gone");
    }
    // Cuts at the first "::", so "tests/test_a.py::TestX::test_y" becomes "TestX::test_y". An id
    // without a separator is shown whole.
    const std::size_t sep = test.test_id.find("::");
    const std::string short_id = sep == std::string::npos ? test.test_id : test.test_id.substr(sep + 2);
    // Spooled calls follow the test's own part of each slot; their search texts are lower-cased
    // call by call, which the lower-casing of the whole text matches (each starts with a space).
    const bool spooled = test.spooled_calls != 0;
    std::string calls_html;
    if (!spooled) {
        // Prepared panels are used only when there is exactly one for each call; otherwise all of
        // them are rendered again, so a partial set never hides a call.
        if (!test.call_panels.empty() && test.call_panels.size() == test.calls.size()) {
            for (const std::string& panel : test.call_panels) calls_html += panel;
        } else {
            for (const db::ApiCallRow& call : test.calls) calls_html += _render_call(call);
        }
        // Only tests without spooled calls can get the hint, since an empty `calls_html` says
        // nothing about calls held in the spool.
        if (calls_html.empty()) calls_html = _empty_calls_hint(stats);
    }
    const std::string search_blob = spooled ? escaped(text::lower(test.test_id)) : escaped(_test_search_blob(test));
    const std::string longrepr_block = test.longrepr ? _longrepr_block(*test.longrepr) : "";
    // Cards of failed and errored tests start expanded, the others collapsed.
    const bool is_failing = test.outcome == "failed" || test.outcome == "error";
    const std::string_view css_class = class_of(test.outcome);
    static const Fragment card(TEST_CARD);
    // Uses `write` instead of `fill` so that spooled text can be copied into the middle of the
    // card without being loaded into one string.
    card.write({{"css_class", css_class},
                {"anchor", escaped(test._anchor)},
                {"outcome", escaped(test.outcome)},
                {"search_blob", search_blob},
                {"open_attr", is_failing ? " open" : ""},
                {"icon", icon_of(test.outcome)},
                {"short_id", escaped(short_id)},
                {"call_count", std::to_string(call_count(test))},
                {"duration_ms", std::to_string(test.duration_ms)},
                {"longrepr_block", longrepr_block},
                {"calls_html", calls_html}},
               out, [&](std::string_view slot) {
                   // Stands before the `spooled` test because a failure text can be in the spool
                   // while the calls are in memory.
                   if (slot == "longrepr_block" && !test.spooled_longrepr.empty()) {
                       spool->panels.copy(test.spooled_longrepr, out);
                   }
                   if (!spooled) return;
                   // Spooled text is copied without escaping here, so it has to be stored in the
                   // form the page needs.
                   if (slot == "search_blob") spool->search.copy(test.spooled_search, out);
                   if (slot == "calls_html") spool->panels.copy(test.spooled_panels, out);
               });
}

std::string _render_test(const TestEntry& test, const CallStats& stats) {
    std::string card;
    _write_test(test, stats, nullptr, [&card](std::string_view piece) { card += piece; });
    return card;
}

// Renders one call with its raw request and response. A side that cannot be built or decoded does
// not stop the panel: its problem is collected in `warnings` and shown above the panes.
std::string _render_call(const db::ApiCallRow& call) {
    std::vector<std::string> warnings;
    // The request is built first, so its warnings are listed before those of the response.
    const std::string request_raw = side_text(call, _build_request_raw, "request", warnings);
    const std::string response_raw = side_text(call, _build_response_raw, "response", warnings);
    const std::string status_cls = _status_class(call.status_code);
    static const Fragment panel_fragment(CALL_PANEL);
    std::string panel = panel_fragment.fill({{"status_cls", status_cls},
                                             {"method_class", escaped(text::lower(call.method))},
                                             {"method", escaped(call.method)},
                                             {"path", escaped(call.path)},
                                             {"status", std::to_string(call.status_code)},
                                             {"duration", std::to_string(call.duration_ms.value_or(0))},
                                             {"request_raw", escaped(request_raw)},
                                             {"response_raw", escaped(response_raw)}});
    if (!warnings.empty()) {
        // One line per problem, just above the panes.
        std::string notes;
        for (const std::string& warning : warnings) {
            notes += fmt::format("  <div class=\"call-warn\">\u26a0 {}</div>\n", escaped(warning));
        }
        // The text must match the opening tag in CALL_PANEL exactly, spaces included: if it is not
        // found, `insert` gets `npos` and throws. Recorded text cannot produce an earlier match,
        // because its angle brackets are escaped.
        const std::size_t body = panel.find("  <div class=\"call-body raw-panes\">");
        panel.insert(body, notes);
    }
    return panel;
}

// Explains an empty card from run-wide counts, and the order of the cases matters. No calls at all
// means nothing was recorded; 5 calls that are all orphans means none was tied to a test; if some
// tests do have calls, only this one made none. Counts that fit no case get the unclear hint.
std::string _empty_calls_hint(const CallStats& stats) {
    std::string hint;
    if (stats.total_calls == 0) {
        hint = HINT_NOTHING_RECORDED;
    } else if (stats.bound_calls == 0 && stats.orphan_calls > 0) {
        hint = fmt::format("{}{}{}", HINT_UNBOUND_OPEN, stats.orphan_calls, HINT_UNBOUND_CLOSE);
    } else if (stats.tests_with_calls > 0) {
        hint = fmt::format("{}{}{}{}{}", HINT_ONLY_THIS_OPEN, stats.total_calls, HINT_ONLY_THIS_MIDDLE,
                           stats.tests_with_calls, HINT_ONLY_THIS_CLOSE);
    } else {
        hint = HINT_UNCLEAR;
    }
    // The hint goes in unescaped: it consists of fixed texts and numbers, and nothing recorded
    // enters it.
    return Fragment(EMPTY_CALLS).fill({{"title", EMPTY_CALLS_TITLE}, {"hint", hint}});
}

}  // namespace vexlorin::run_page

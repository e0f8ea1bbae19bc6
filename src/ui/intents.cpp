/*
 * Turns the Markdown text of a test intent into a TestIntent, ending with InvalidInput at the
 * first format violation. The text passes through stages: the YAML header is split off and its
 * fields are checked, the body is cut into level-2 sections, and four of those sections are parsed
 * further into id items and scenarios. The order matters, because the section lookups at the end
 * are dereferenced untested once the required titles are known to be present. Whether the ids
 * named by a scenario exist is not checked here.
 */
#include "ui/intents.hpp"

#include "core/config_io.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "ui/_intents_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace vexlorin::intents {
namespace fs = std::filesystem;

// Four of these titles are also written as literals in parse_test_intent_text, which dereferences
// the lookup result; a title changed here must change there too, or that lookup yields nullptr.
const std::array<std::string_view, 9> REQUIRED_SECTIONS = {
    "测试目标", "来源需求", "前置条件", "测试数据", "测试场景", "断言要求", "数据清理", "假设", "不在范围",
};

const std::string* find_item(const TextItems& items, std::string_view key) {
    for (const auto& [id, value] : items) {
        if (id == key) return &value;
    }
    return nullptr;
}

namespace {

using detail::_required_text;
using detail::text_form;

const regex::Regex& front_matter_re() {
    static const regex::Regex re(R"(\A---\s*\n(.*?)\n---\s*(?:\n|\Z))", regex::DOTALL);
    return re;
}
const regex::Regex& section_re() {
    static const regex::Regex re(R"(^##\s+(.+?)\s*$)");
    return re;
}
// Exactly three digits must be followed by whitespace, so a line with SCN-0012 is no heading and
// stays in the text of the scenario above it.
const regex::Regex& scenario_re() {
    static const regex::Regex re(R"(^###\s+(SCN-\d{3})\s+(.+?)\s*$)");
    return re;
}
const regex::Regex& step_re() {
    static const regex::Regex re(R"(^####\s+(Given|When|Then)\s*$)", regex::IGNORECASE);
    return re;
}
const regex::Regex& requirement_re() {
    static const regex::Regex re(R"(^-\s+(REQ-\d{3})\s*:\s*(.+?)\s*$)");
    return re;
}
const regex::Regex& assertion_re() {
    static const regex::Regex re(R"(^-\s+(AST-\d{3})\s*:\s*(.+?)\s*$)");
    return re;
}
const regex::Regex& metadata_re() {
    static const regex::Regex re(R"(^-\s+(actor|covers|assertions|source|derivedReason)\s*:\s*(.*?)\s*$)",
                                 regex::IGNORECASE);
    return re;
}
const regex::Regex& feature_id_re() {
    static const regex::Regex re("[a-z][a-z0-9_]*");
    return re;
}

constexpr std::string_view BOM = "\xEF\xBB\xBF";

std::pair<Json, std::string> _split_front_matter(std::string_view text, const fs::path& source) {
    while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    auto match = front_matter_re().match(text);
    if (!match) throw InvalidInput(fmt::format("{} 缺少 YAML 头", source.string()));
    // Blank lines in front of the YAML keep the reader's line numbers those of the file.
    const auto opening = text.substr(0, static_cast<std::size_t>(match->start(1)));
    const std::string yaml_text =
        std::string(static_cast<std::size_t>(std::count(opening.begin(), opening.end(), '\n')), '\n') +
        *match->group(1);
    Json data = config_io::load_yaml_text(yaml_text, source.string(), Json());
    // A falsy document counts as an empty mapping, so the caller reports the schema field and not
    // the type of the header.
    if (!pyvalue::truthy(data)) data = Json::object();
    if (!data.is_object()) throw InvalidInput(fmt::format("{} 的 YAML 头必须是对象", source.string()));
    return {std::move(data), std::string(text.substr(static_cast<std::size_t>(match->end())))};
}

// Lines before the first level-2 heading are dropped. Deeper headings do not match section_re,
// which wants whitespace after the second #, so the scenario and step headings stay in their
// section's text for the later passes.
TextItems _split_sections(std::string_view body) {
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::vector<std::string>* current = nullptr;
    for (const std::string& line : text::splitlines(body)) {
        if (auto heading = section_re().match(line)) {
            const std::string title = text::strip(*heading->group(1));
            auto it = std::find_if(sections.begin(), sections.end(),
                                   [&](const auto& entry) { return entry.first == title; });
            // A title that occurs twice keeps its first position and collects the lines of both
            // places.
            if (it == sections.end()) {
                sections.emplace_back(title, std::vector<std::string>{});
                it = std::prev(sections.end());
            }
            // Set anew after every emplace_back, which may move the elements and leave the old
            // pointer dangling.
            current = &it->second;
            continue;
        }
        if (current != nullptr) current->push_back(line);
    }
    TextItems out;
    for (const auto& [title, lines] : sections) out.emplace_back(title, text::strip(text::join(lines, "\n")));
    return out;
}

// Lines that do not fit the pattern are skipped silently, but a repeated id throws. With
// requirement_re, "- REQ-001: Login works" gives REQ-001 and "Login works", while REQ-0001 does
// not match.
TextItems _parse_id_items(std::string_view section, const regex::Regex& pattern) {
    TextItems items;
    for (const std::string& line : text::splitlines(section)) {
        auto match = pattern.match(text::strip(line));
        if (!match) continue;
        const std::string id = *match->group(1);
        if (find_item(items, id) != nullptr) throw InvalidInput(fmt::format("存在重复编号：{}", id));
        items.emplace_back(id, text::strip(*match->group(2)));
    }
    return items;
}

// Takes a YAML list or a bare comma list. [REQ-001, REQ-002] loads as an array; the same ids
// without brackets load as one string and go on to the split at commas, as does text the reader
// rejects with InvalidInput.
std::vector<std::string> _parse_list(const std::string& value) {
    std::vector<std::string> out;
    if (value.empty()) return out;
    std::optional<Json> loaded;
    try {
        loaded = config_io::load_yaml_text(value, "<value>", Json());
    } catch (const InvalidInput&) {
        loaded.reset();
    }
    if (loaded && loaded->is_array()) {
        for (const Json& element : *loaded) {
            std::string item = text::strip(text_form(element));
            if (!item.empty()) out.push_back(std::move(item));
        }
        return out;
    }
    for (const std::string& piece : text::split(text::strip(value, "[]"), ",")) {
        std::string item = text::strip(piece);
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

// No step is current until the first step heading, so metadata bullets above it enter no step.
// Other level-4 headings remain text of the running step, and a step that occurs twice has its
// parts joined.
std::string _scenario_step_text(const std::vector<std::string>& lines, std::string_view step_name) {
    const std::string wanted = text::lower(step_name);
    std::string current;
    std::vector<std::string> collected;
    for (const std::string& line : lines) {
        if (auto heading = step_re().match(line)) {
            current = text::lower(*heading->group(1));
            continue;
        }
        if (current == wanted) collected.push_back(line);
    }
    return text::strip(text::join(collected, "\n"));
}

struct ScenarioBlock {
    std::string key;
    std::string title;
    std::vector<std::string> lines;
};

std::vector<IntentScenario> _parse_scenarios(std::string_view section) {
    std::vector<ScenarioBlock> blocks;
    for (const std::string& line : text::splitlines(section)) {
        if (auto heading = scenario_re().match(line)) {
            blocks.push_back({*heading->group(1), *heading->group(2), {}});
            continue;
        }
        if (!blocks.empty()) blocks.back().lines.push_back(line);
    }
    std::vector<IntentScenario> scenarios;
    std::vector<std::string> seen;
    for (const ScenarioBlock& block : blocks) {
        if (std::find(seen.begin(), seen.end(), block.key) != seen.end()) {
            throw InvalidInput(fmt::format("存在重复场景编号：{}", block.key));
        }
        seen.push_back(block.key);
        std::map<std::string, std::string> metadata;
        for (const std::string& line : block.lines) {
            if (auto match = metadata_re().match(text::strip(line))) {
                // Keys are lowercased because metadata_re ignores case, hence the lookup of
                // derivedReason as derivedreason below. A key given twice keeps its last value.
                metadata[text::lower(*match->group(1))] = text::strip(match->group_or_empty(2));
            }
        }
        // An absent key reads as empty text; the parser accepts that and leaves the judgement to
        // _validate_intent.
        auto meta = [&](const char* key) {
            auto it = metadata.find(key);
            return it == metadata.end() ? std::string() : it->second;
        };
        scenarios.push_back({
            .key = block.key,
            .title = text::strip(block.title),
            .actor = meta("actor"),
            .covers = _parse_list(meta("covers")),
            .assertions = _parse_list(meta("assertions")),
            .source = meta("source"),
            .derived_reason = meta("derivedreason"),
            .given = _scenario_step_text(block.lines, "Given"),
            .when = _scenario_step_text(block.lines, "When"),
            .then = _scenario_step_text(block.lines, "Then"),
        });
    }
    return scenarios;
}

// A front-matter list: non-empty, elements as trimmed text, blank ones dropped.
std::vector<std::string> cleaned_list(const Json& front, std::string_view key, const fs::path& source) {
    auto it = front.find(key);
    if (it == front.end() || !it->is_array() || it->empty()) {
        throw InvalidInput(fmt::format("{} 的 {} 必须是非空列表", source.string(), key));
    }
    std::vector<std::string> out;
    for (const Json& element : *it) {
        std::string item = text::strip(text_form(element));
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

std::string joined_titles(const std::vector<std::string_view>& titles) {
    return fmt::format("{}", fmt::join(titles, ", "));
}

}  // namespace

TestIntent parse_test_intent(const fs::path& path) {
    return parse_test_intent_text(detail::read_text_universal(path), path);
}

TestIntent parse_test_intent_text(std::string_view text, const fs::path& path) {
    const std::string p = path.string();
    auto [front, body] = _split_front_matter(text, path);
    auto schema = front.find("schema");
    if (schema == front.end() || !schema->is_string() || *schema != INTENT_SCHEMA) {
        throw InvalidInput(fmt::format("{} 的 schema 必须是 {}", p, INTENT_SCHEMA));
    }
    TestIntent intent;
    intent.path = path;
    intent.feature_id = _required_text(front, "id", path);
    // The whole id must match: login_2 passes, while Login and 2fa fail at their first character.
    if (!feature_id_re().fullmatches(intent.feature_id)) {
        throw InvalidInput(fmt::format("{} 的 id 必须使用 snake_case", p));
    }
    intent.title = _required_text(front, "title", path);
    intent.system_ref = _required_text(front, "systemRef", path);
    intent.actors = cleaned_list(front, "actors", path);
    // Compares each actor with those after it; the values are already trimmed, so spaces around a
    // name do not hide a duplicate.
    for (std::size_t i = 0; i < intent.actors.size(); ++i) {
        if (std::find(intent.actors.begin() + static_cast<std::ptrdiff_t>(i) + 1, intent.actors.end(),
                      intent.actors[i]) != intent.actors.end()) {
            throw InvalidInput(fmt::format("{} 的 actors 存在重复值", p));
        }
    }
    intent.source_documents = cleaned_list(front, "sourceDocuments", path);
    intent.sections = _split_sections(body);
    // Both lists are filled before either is thrown, so one message names every missing title;
    // empty sections are reported only when none is missing. Further titles are allowed and stay
    // in sections.
    std::vector<std::string_view> missing;
    std::vector<std::string_view> empty;
    for (std::string_view title : REQUIRED_SECTIONS) {
        const std::string* section = find_item(intent.sections, title);
        if (section == nullptr) missing.push_back(title);
        else if (section->empty()) empty.push_back(title);
    }
    if (!missing.empty()) throw InvalidInput(fmt::format("{} 缺少章节：{}", p, joined_titles(missing)));
    if (!empty.empty()) throw InvalidInput(fmt::format("{} 章节不能为空：{}", p, joined_titles(empty)));
    // The loop above has proved these titles present, so find_item cannot return nullptr here.
    // Requirements and out-of-scope items are parsed separately, so the same id may stand in both.
    intent.requirements = _parse_id_items(*find_item(intent.sections, "来源需求"), requirement_re());
    intent.assertions = _parse_id_items(*find_item(intent.sections, "断言要求"), assertion_re());
    intent.out_of_scope = _parse_id_items(*find_item(intent.sections, "不在范围"), requirement_re());
    intent.scenarios = _parse_scenarios(*find_item(intent.sections, "测试场景"));
    return intent;
}

}  // namespace vexlorin::intents

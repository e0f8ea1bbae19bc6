/*
 * Checks intents against the files and ids they refer to, collecting every finding instead of
 * stopping at the first. check_intent_target locates the intent files, parses each one, hands it
 * to _validate_intent and, for a directory, compares the parsed set with the index. The steps
 * share one IntentCheckResult and append to it through add, so issues follow the order of the run:
 * question files, intents in path order, index. References inside an intent start at the project
 * root, while relative paths in the index start at the index's own directory.
 */
#include "ui/intents.hpp"

#include "core/config_io.hpp"
#include "core/path_text.hpp"
#include "core/regex.hpp"
#include "ui/_intents_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace vexlorin::intents {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view INTENT_FILE = "test.intent.md";
constexpr std::string_view QUESTIONS_FILE = "intent.questions.md";
constexpr std::string_view INDEX_FILE = "intent.index.yaml";

using path_text::pure;
using path_text::resolve;

fs::path pure_parent(const fs::path& path) { return path_text::parent(path); }

// Compares name by name, not as one string. For a/x and a-b/x the plain strings would put a-b/x
// first, since - sorts before /; by component a comes before a-b, so the files of one folder stay
// together.
bool component_less(const fs::path& a, const fs::path& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.string() < y.string(); });
}

// An error during the walk ends it and keeps what was found so far. Sorting makes the result
// independent of the order in which the file system lists entries, which also settles which of two
// equal feature ids counts as the first.
std::vector<fs::path> find_intents(const fs::path& directory) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == INTENT_FILE) found.push_back(pure(it->path()));
    }
    std::sort(found.begin(), found.end(), component_less);
    return found;
}

// A file system error reads as false here and in path_exists, so a path that cannot be examined is
// treated like an absent one.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void _validate_intent(const TestIntent& intent, IntentCheckResult& result) {
    const fs::path& path = intent.path;
    // Read again from disk because TestIntent does not keep the raw text, and a placeholder may
    // stand anywhere in the file, header included. Only the first match is reported.
    const std::string text = detail::read_text_universal(path);
    if (auto match = placeholder_re().search(text)) {
        result.add(path, "placeholder", fmt::format("存在未解决占位内容：{}", match->str()));
    }
    if (intent.requirements.empty()) result.add(path, "requirements.empty", "来源需求至少需要一项 REQ");
    if (intent.scenarios.empty()) result.add(path, "scenarios.empty", "测试场景至少需要一项 SCN");
    if (intent.assertions.empty()) result.add(path, "assertions.empty", "断言要求至少需要一项 AST");
    for (const std::string& document : intent.source_documents) {
        if (!is_file(resolve_project_ref(path, document))) {
            result.add(path, "source_document.missing", fmt::format("sourceDocuments 引用的文件不存在：{}", document));
        }
    }
    // Stays empty when the configuration cannot be loaded; that gives one issue, and the actor
    // comparison is skipped, as there are no accounts to compare with.
    std::optional<SystemConfig> system;
    try {
        system = load_system_config(resolve_project_ref(path, intent.system_ref));
    } catch (const std::exception& error) {
        result.add(path, "system.invalid", error.what());
    }
    const std::set<std::string> known_actors(intent.actors.begin(), intent.actors.end());
    if (system) {
        std::set<std::string> system_actors;
        for (const auto& [id, account] : system->accounts) system_actors.insert(id);
        // Without a required login, anonymous is accepted although no account has to bear that id.
        // With the single account admin and login_required set, the actors admin and anonymous
        // give one actor.unknown, for anonymous.
        if (!system->login_required) system_actors.insert("anonymous");
        for (const std::string& actor : known_actors) {
            if (system_actors.count(actor) == 0) {
                result.add(path, "actor.unknown", fmt::format("actors 中的角色未在 system.yaml 中定义：{}", actor));
            }
        }
    }
    // The scenario loop fills covered and referenced, which the loops after it need complete.
    // Being sets, they yield each id once and in sorted order. With requirements REQ-001 to
    // REQ-003, a scenario covering REQ-001 and REQ-002 out of scope, only REQ-003 is reported as
    // uncovered.
    std::set<std::string> known_requirements, known_assertions, covered, referenced, out_of_scope;
    for (const auto& [id, item] : intent.requirements) known_requirements.insert(id);
    for (const auto& [id, item] : intent.assertions) known_assertions.insert(id);
    for (const IntentScenario& scenario : intent.scenarios) {
        const std::string& key = scenario.key;
        if (scenario.actor.empty()) {
            result.add(path, "scenario.actor", fmt::format("{} 缺少 actor", key));
        } else if (known_actors.count(scenario.actor) == 0) {
            result.add(path, "scenario.actor", fmt::format("{} 引用了未声明的 actor：{}", key, scenario.actor));
        }
        if (scenario.covers.empty()) result.add(path, "scenario.covers", fmt::format("{} 缺少 covers", key));
        for (const std::string& id : scenario.covers) {
            if (known_requirements.count(id) == 0) {
                result.add(path, "scenario.covers", fmt::format("{} 引用了未知需求：{}", key, id));
            }
            // Unknown ids are recorded too, so an undeclared id that is both covered and out of
            // scope also gives requirements.conflict.
            covered.insert(id);
        }
        if (scenario.assertions.empty()) {
            result.add(path, "scenario.assertions", fmt::format("{} 至少需要一个 assertions", key));
        }
        for (const std::string& id : scenario.assertions) {
            if (known_assertions.count(id) == 0) {
                result.add(path, "scenario.assertions", fmt::format("{} 引用了未知断言：{}", key, id));
            }
            referenced.insert(id);
        }
        if (scenario.source != "source" && scenario.source != "derived") {
            result.add(path, "scenario.source", fmt::format("{} 的 source 必须是 source 或 derived", key));
        }
        if (scenario.source == "derived" && scenario.derived_reason.empty()) {
            result.add(path, "scenario.derived_reason", fmt::format("{} 是 derived 场景，必须填写 derivedReason", key));
        }
        const std::pair<const char*, const std::string*> steps[] = {
            {"Given", &scenario.given}, {"When", &scenario.when}, {"Then", &scenario.then}};
        for (const auto& [name, step] : steps) {
            if (step->empty()) result.add(path, "scenario.step", fmt::format("{} 缺少 {}", key, name));
        }
    }
    for (const auto& [id, item] : intent.out_of_scope) out_of_scope.insert(id);
    for (const std::string& id : out_of_scope) {
        if (known_requirements.count(id) == 0) {
            result.add(path, "out_of_scope.unknown", fmt::format("不在范围引用了未知需求：{}", id));
        }
    }
    for (const std::string& id : covered) {
        if (out_of_scope.count(id) != 0) {
            result.add(path, "requirements.conflict", fmt::format("需求同时被场景覆盖并列入不在范围：{}", id));
        }
    }
    for (const std::string& id : known_requirements) {
        if (covered.count(id) == 0 && out_of_scope.count(id) == 0) {
            result.add(path, "requirements.uncovered", fmt::format("需求未被场景覆盖，也未列入不在范围：{}", id));
        }
    }
    for (const std::string& id : known_assertions) {
        if (referenced.count(id) == 0) {
            result.add(path, "assertions.unused", fmt::format("断言未被任何场景引用：{}", id));
        }
    }
}

// The first rule the index breaks, or "".
std::string index_violation(const Json& doc, const fs::path& directory, const std::vector<TestIntent>& intents) {
    const auto schema = doc.is_object() ? doc.find("schema") : doc.end();
    if (!doc.is_object() || schema == doc.end() || !schema->is_string() || *schema != INDEX_SCHEMA) {
        return fmt::format("schema 必须是 {}", INDEX_SCHEMA);
    }
    auto listed = doc.find("intents");
    if (listed == doc.end() || !listed->is_array() || listed->empty()) return "intents 必须是非空列表";
    std::map<std::string, fs::path> recorded;
    for (const Json& element : *listed) {
        if (!element.is_object()) return "intents 中的每一项必须是对象";
        const std::string id = detail::optional_text(element, "id");
        const std::string path = detail::optional_text(element, "path");
        if (id.empty() || path.empty()) return "每个索引项必须包含 id 和 path";
        if (recorded.count(id) != 0) return fmt::format("索引中存在重复 id：{}", id);
        // Resolved in the same way as the actual paths below, so that both sides are compared in
        // one form.
        recorded[id] = resolve(directory / path);
    }
    std::map<std::string, fs::path> actual;
    for (const TestIntent& intent : intents) actual[intent.feature_id] = resolve(intent.path);
    // Map equality catches a missing entry, an extra one and a wrong path with a single message.
    // Intents that failed to parse are not in actual, so an index that lists them differs here as
    // well.
    if (recorded != actual) return "索引中的 id/path 与实际 test.intent.md 不一致";
    return "";
}

void _validate_index(const fs::path& directory, const std::vector<TestIntent>& intents, IntentCheckResult& result) {
    const fs::path index = pure(directory / INDEX_FILE);
    // An index is demanded from two parsed intents on, but one that exists is checked whatever
    // their number.
    if (!path_exists(index)) {
        if (intents.size() >= 2) result.add(directory, "index.missing", "多个测试意图必须提供 intent.index.yaml");
        return;
    }
    std::string violation;
    // An error while reading the index or resolving its paths becomes the violation text, so it is
    // recorded as a finding and does not end the check.
    try {
        violation = index_violation(config_io::load_yaml(index), directory, intents);
    } catch (const std::exception& error) {
        violation = error.what();
    }
    if (!violation.empty()) result.add(index, "index.invalid", violation);
}

}  // namespace

// Changes both members together; an entry pushed into issues directly would leave valid at true.
void IntentCheckResult::add(const fs::path& path, std::string code, std::string message) {
    issues.push_back({path.string(), std::move(code), std::move(message)});
    valid = false;
}

Json IntentCheckResult::to_dict() const {
    Json doc = Json::object();
    doc["target"] = target;
    doc["valid"] = valid;
    doc["checked_intents"] = checked_intents;
    // Created as an array so that a result without issues gives [] and not null.
    Json list = Json::array();
    for (const CheckIssue& issue : issues) {
        list.push_back(Json{{"path", issue.path}, {"code", issue.code}, {"message", issue.message}});
    }
    doc["issues"] = std::move(list);
    return doc;
}

std::string IntentCheckResult::to_json() const { return json_text::dumps_pretty(to_dict()); }

fs::path project_root_for(const fs::path& intent_path) {
    const fs::path file = resolve(intent_path);
    // Walks up from the file's directory, so the innermost webui_tests wins:
    // /p/webui_tests/specs/a/test.intent.md gives /p. A root directory is its own parent and never
    // becomes empty, hence the break.
    for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (dir.filename() == "webui_tests") return dir.parent_path();
        if (dir == dir.parent_path()) break;
    }
    std::error_code ec;
    return fs::current_path(ec);
}

fs::path resolve_project_ref(const fs::path& intent_path, std::string_view value) {
    const fs::path ref(value);
    if (ref.is_absolute()) return ref;
    return project_root_for(intent_path) / ref;
}

IntentCheckResult check_intent_target(const fs::path& target) {
    const fs::path target_path = pure(target);
    IntentCheckResult result{.target = target_path.string()};
    if (!path_exists(target_path)) {
        result.add(target_path, "target.missing", "目标文件或目录不存在");
        return result;
    }
    std::vector<fs::path> intent_paths;
    std::vector<fs::path> question_files;
    // The target is known to exist here, so whatever is not a regular file is walked as a
    // directory.
    const bool is_directory = !is_file(target_path);
    const fs::path folder = is_directory ? target_path : pure_parent(target_path);
    if (is_directory) {
        intent_paths = find_intents(target_path);
    } else {
        intent_paths.push_back(target_path);
    }
    question_files.push_back(pure(folder / QUESTIONS_FILE));
    // A folder directly under specs also answers for the questions file of specs: for specs/login,
    // both specs/login/intent.questions.md and specs/intent.questions.md are looked up.
    if (const fs::path above = pure_parent(folder); above.filename() == "specs") {
        question_files.push_back(pure(above / QUESTIONS_FILE));
    }
    if (question_files.size() == 2 && question_files[0] == question_files[1]) question_files.pop_back();
    for (const fs::path& questions : question_files) {
        if (path_exists(questions)) result.add(questions, "questions.unresolved", "存在未解决的阻断问题");
    }
    if (intent_paths.empty()) {
        result.add(target_path, "intent.missing", "未找到 test.intent.md");
        return result;
    }
    std::vector<TestIntent> parsed;
    std::map<std::string, fs::path> first_path;
    for (const fs::path& intent_path : intent_paths) {
        // Listed before parsing, so a file that fails to parse still counts as checked, though it
        // never reaches parsed or the index comparison.
        result.checked_intents.push_back(intent_path.string());
        std::optional<TestIntent> intent;
        try {
            intent = parse_test_intent(intent_path);
        } catch (const std::exception& error) {
            result.add(intent_path, "intent.invalid", error.what());
            continue;
        }
        // A repeated id is reported against the path that sorts first. The intent is still
        // validated and passed to the index check, where the later path replaces the earlier one
        // under that id.
        if (auto seen = first_path.find(intent->feature_id); seen != first_path.end()) {
            result.add(intent_path, "intent.duplicate_id",
                       fmt::format("特性 id 与 {} 重复：{}", seen->second.string(), intent->feature_id));
        } else {
            first_path.emplace(intent->feature_id, intent_path);
        }
        parsed.push_back(*intent);
        _validate_intent(parsed.back(), result);
    }
    // Runs last because it needs the complete parsed set; for a single file no index is consulted.
    if (is_directory) _validate_index(target_path, parsed, result);
    return result;
}

}  // namespace vexlorin::intents

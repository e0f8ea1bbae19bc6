#pragma once

#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The UI layer's documents: the system configuration (system.yaml, or the unified project
// configuration in its place), test intents (test.intent.md) and the check of an intent
// file or directory against its system, source documents, question files and index.
namespace vexlorin::regex {
class Regex;
}

namespace vexlorin::intents {

inline constexpr std::string_view SYSTEM_SCHEMA = "pellory.system/v1";
inline constexpr std::string_view INTENT_SCHEMA = "pellory.intent/v1";
inline constexpr std::string_view INDEX_SCHEMA = "pellory.intent-index/v1";
// The nine level-2 sections every intent holds, in the order messages list them.
extern const std::array<std::string_view, 9> REQUIRED_SECTIONS;

// Id (or title) to text, in document order.
using TextItems = std::vector<std::pair<std::string, std::string>>;
// The text under `key`, or nullptr.
const std::string* find_item(const TextItems& items, std::string_view key);

// No system.yaml at the path and no unified project configuration to stand in for it.
class SystemConfigNotFound : public FileError {
public:
    explicit SystemConfigNotFound(const std::string& message) : FileError(message) {}
};

struct SystemAccount {
    std::string name;  // the account id
    std::string role;
    std::string username;
    std::string password;
    bool operator==(const SystemAccount&) const = default;
};

struct SystemConfig {
    std::filesystem::path path;  // as passed, also when the content came from vexlo.yaml
    std::string name;
    std::string base_url;        // trailing "/" removed
    bool login_required = false;
    std::string login_url;
    std::string login_success_hint;
    std::string default_account;
    std::vector<std::pair<std::string, SystemAccount>> accounts;  // id to account, in order
    bool operator==(const SystemConfig&) const = default;
};

// Reads and validates the system.yaml at `path`; when nothing exists there, the system
// configuration derived from the vexlo.yaml found from its directory. Account passwords may
// be written ${NAME}. Throws SystemConfigNotFound, InvalidInput (one-line message starting
// with the path) or the reader's own error.
SystemConfig load_system_config(const std::filesystem::path& path);

// The placeholder pattern shared by the system and intent checks (case-insensitive).
const regex::Regex& placeholder_re();

struct IntentScenario {
    std::string key;  // SCN-nnn
    std::string title;
    std::string actor;
    std::vector<std::string> covers;
    std::vector<std::string> assertions;
    std::string source;
    std::string derived_reason;
    std::string given;
    std::string when;
    std::string then;
    bool operator==(const IntentScenario&) const = default;
};

struct TestIntent {
    std::filesystem::path path;  // as passed, not made absolute
    std::string feature_id;
    std::string title;
    std::string system_ref;
    std::vector<std::string> actors;
    std::vector<std::string> source_documents;
    TextItems sections;      // every level-2 section, title to text
    TextItems requirements;  // REQ id to text
    TextItems assertions;    // AST id to text
    TextItems out_of_scope;  // REQ id to reason
    std::vector<IntentScenario> scenarios;
    bool operator==(const TestIntent&) const = default;
};

// Parses one test.intent.md. Throws InvalidInput naming the first format violation, the YAML
// reader's error for a front matter that is not YAML, FileError / InvalidInput when the file
// cannot be read or is not UTF-8.
TestIntent parse_test_intent(const std::filesystem::path& path);
// The same over text already read; `path` is used in messages and stored.
TestIntent parse_test_intent_text(std::string_view text, const std::filesystem::path& path);

struct CheckIssue {
    std::string path;
    std::string code;
    std::string message;
    bool operator==(const CheckIssue&) const = default;
};

struct IntentCheckResult {
    std::string target;
    bool valid = true;
    std::vector<std::string> checked_intents;
    std::vector<CheckIssue> issues;

    // Records one finding and marks the result invalid.
    void add(const std::filesystem::path& path, std::string code, std::string message);
    Json to_dict() const;
    // to_dict() as JSON with an indent of 2, non-ASCII kept, no trailing newline.
    std::string to_json() const;
};

// Checks one test.intent.md or every one below a directory. Findings never throw; an error
// while examining the file system does.
IntentCheckResult check_intent_target(const std::filesystem::path& target);

// The project root of an intent: the parent of the nearest "webui_tests" ancestor of the
// resolved file, else the working directory.
std::filesystem::path project_root_for(const std::filesystem::path& intent_path);
// `value` as written in an intent: absolute as it is, else joined onto project_root_for.
std::filesystem::path resolve_project_ref(const std::filesystem::path& intent_path, std::string_view value);

}  // namespace vexlorin::intents

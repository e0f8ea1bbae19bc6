/*
 * Answers questions about the surroundings of the running program from environment variables,
 * build-time constants and checks on the file system. Nothing is cached here: every lookup goes
 * back through `env`, so a change made by `set_env` or `unset_env` shows in the next call. The
 * locating functions try candidates from the most specific setting to a built-in fallback, and the
 * first match wins. Data files are found by walking the existing roots in that same order. A
 * separate scanner replaces `${NAME}` references in configuration text and throws when the
 * variable is unset.
 */
#include "core/settings.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/executables.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace vexlorin::settings {
namespace {

// A set, non-empty variable; an empty one counts as unset.
std::optional<std::string> non_empty_env(const std::string& name) {
    auto value = env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

// An empty variable comes back as an empty string, unlike in `non_empty_env`. The text is copied
// because a later change to the environment may invalidate the pointer from getenv.
std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Without `overwrite` a variable that already exists, even an empty one, keeps its value and the
// call still succeeds. The environment belongs to the whole process, so no other thread may read
// it meanwhile.
void set_env(const std::string& name, const std::string& value, bool overwrite) {
    if (::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) != 0) {
        throw Error(fmt::format("cannot set environment variable {}: {}", name,
                                std::generic_category().message(errno)));
    }
}

void unset_env(const std::string& name) {
    // Removing a variable that is not set counts as success.
    if (::unsetenv(name.c_str()) != 0) {
        throw Error(fmt::format("cannot unset environment variable {}: {}", name,
                                std::generic_category().message(errno)));
    }
}

// The default applies only when PATH is unset; an empty PATH is returned empty.
std::string search_path() {
    auto path = env("PATH");
    return path ? *path : std::string(executables::DEFAULT_PATH);
}

std::string python_executable(const std::filesystem::path& project_root) {
    // An explicit setting is returned without checking that it exists, so a wrong path surfaces
    // when it is run instead of silently selecting another interpreter.
    if (auto configured = non_empty_env("VEXLORIN_PYTHON")) return *configured;
    if (auto venv = non_empty_env("VIRTUAL_ENV")) {
        const std::filesystem::path candidate = std::filesystem::path(*venv) / "bin" / "python";
        if (executables::is_executable_file(candidate)) return candidate.string();
    }
    // With an empty root the candidate would be a relative path, resolved against the current
    // directory.
    if (!project_root.empty()) {
        const std::filesystem::path candidate = project_root / ".venv" / "bin" / "python";
        if (executables::is_executable_file(candidate)) return candidate.string();
    }
    const std::filesystem::path built_for = VEXLORIN_BUILD_PYTHON;
    if (!built_for.empty() && executables::is_executable_file(built_for)) return built_for.string();
    if (auto found = executables::find_on_path("python3", search_path())) return found->string();
    // The bare name leaves the lookup, and any failure, to whoever starts the process.
    return "python3";
}

std::filesystem::path python_package_parent() {
    if (auto configured = non_empty_env("VEXLORIN_PACKAGE_DIR")) return *configured;
    // An installed or built vxl carries the package in python/ beside it.
    const std::filesystem::path beside = executables::current_executable().parent_path() / "python";
    std::error_code ec;
    // Looking for `__init__.py` keeps an unrelated directory named python from matching. With
    // `ec`, a file system error counts as no match instead of throwing.
    if (std::filesystem::is_regular_file(beside / "vexlorin" / "__init__.py", ec)) return beside;
    return std::filesystem::path(VEXLORIN_BINARY_DIR) / "python";
}

// The package goes first so that it wins over a module of the same name further along: "/a" with
// an existing "/b:/c" gives "/a:/b:/c". An empty PYTHONPATH adds no trailing separator.
std::string python_path_with_package() {
#ifdef _WIN32
    constexpr char PATH_SEPARATOR = ';';
#else
    constexpr char PATH_SEPARATOR = ':';
#endif
    std::string value = python_package_parent().string();
    if (auto existing = non_empty_env("PYTHONPATH")) value += PATH_SEPARATOR + *existing;
    return value;
}

// The order is the precedence `find_data_file` relies on. Candidates that are not directories are
// dropped, so the result may be empty.
std::vector<std::filesystem::path> data_roots() {
    std::vector<std::filesystem::path> candidates;
    if (auto configured = non_empty_env("VEXLORIN_DATA_DIR")) candidates.emplace_back(*configured);
    // An installed vxl sits in <prefix>/bin; its data lies in <prefix>/share/vexlorin.
    candidates.push_back(executables::current_executable().parent_path().parent_path() / "share" /
                         "vexlorin");
    candidates.push_back(std::filesystem::path(VEXLORIN_SOURCE_DIR) / "data");
    std::vector<std::filesystem::path> roots;
    for (auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::is_directory(candidate, ec)) roots.push_back(std::move(candidate));
    }
    return roots;
}

// The choice is made per file, so a configured directory may hold just the files it overrides.
// `relative` must not be absolute, since joining an absolute path discards the root.
std::optional<std::filesystem::path> find_data_file(const std::filesystem::path& relative) {
    for (const auto& root : data_roots()) {
        std::error_code ec;
        std::filesystem::path candidate = root / relative;
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string read_data_file(const std::filesystem::path& relative, std::string_view what) {
    const auto found = find_data_file(relative);
    if (!found) throw FileError(fmt::format("{} not found: {}", what, relative.string()));
    return files::read_bytes(*found);
}

namespace {

// Explicit ASCII ranges keep the result independent of the locale and reject non-ASCII bytes.
bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The `${NAME}` reference starting at `start` ("${" there): the end of its "}" and the name,
// or nullopt when the text there is no reference.
std::optional<std::pair<std::size_t, std::string_view>> reference_at(std::string_view value, std::size_t start) {
    const std::size_t first = start + 2;
    // `${}` and `${1A}` stop here, since a name needs a letter or underscore first.
    if (first >= value.size() || !is_name_start(value[first])) return std::nullopt;
    std::size_t end = first;
    while (end < value.size() && is_name_char(value[end])) ++end;
    if (end >= value.size() || value[end] != '}') return std::nullopt;
    // For "x${AB}y" with `start` 1, `first` is 3 and `end` is 5, giving 6 and "AB". The name is a
    // view into `value` and lives no longer than its text.
    return std::make_pair(end + 1, value.substr(first, end - first));
}

}  // namespace

std::string expand_env_reference(std::string_view value, std::string_view file,
                                 std::string_view key, EnvReferences where) {
    std::string out;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t start = value.find("${", pos);
        if (start == std::string_view::npos) break;
        const auto reference = reference_at(value, start);
        // In whole-value mode the reference must span the entire text: "${A}" is replaced, while
        // "${A}/x" stays as written.
        const bool is_taken =
            reference && (where == EnvReferences::anywhere || (start == 0 && reference->first == value.size()));
        if (!is_taken) {
            // Only the "${" is copied before scanning resumes, so a reference right behind it is
            // still found: in "${${A}" with `anywhere`, the one at 2 expands.
            out.append(value.substr(pos, start + 2 - pos));
            pos = start + 2;
            continue;
        }
        const std::string name(reference->second);
        const auto found = env(name);
        // Only an unset variable fails; one set to empty expands to nothing.
        if (!found) throw InvalidInput(fmt::format("{}: {}: environment variable {} is not set", file, key, name));
        out.append(value.substr(pos, start - pos));
        // Inserted text is not scanned again, so a "${B}" inside a variable's value stays literal
        // and expansion cannot loop.
        out += *found;
        pos = reference->first;
    }
    out.append(value.substr(std::min(pos, value.size())));
    return out;
}

std::string expand_env_reference(std::string_view value, std::string_view file,
                                 std::string_view key) {
    return expand_env_reference(value, file, key, EnvReferences::whole_value);
}

// Checks the syntax alone, at any position: it can be true for an unset variable, or for text that
// whole-value expansion leaves unchanged.
bool has_env_reference(std::string_view value) {
    for (std::size_t start = value.find("${"); start != std::string_view::npos; start = value.find("${", start + 2)) {
        if (reference_at(value, start)) return true;
    }
    return false;
}

std::string signon_host() { return non_empty_env("VEXLORIN_SIGNON_HOST").value_or(""); }

// The loopback default keeps the listener reachable from this machine only unless a host is
// configured.
std::string proxy_listen_host() { return non_empty_env("VEXLORIN_PROXY_LISTEN_HOST").value_or("127.0.0.1"); }

std::optional<std::string> upstream_proxy() {
    // The program's own variable overrides the conventional ones, and HTTPS names come before HTTP
    // ones.
    for (const char* name : {"VEXLORIN_UPSTREAM_PROXY", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        if (auto value = non_empty_env(name)) return value;
    }
    return std::nullopt;
}

ProxyTls proxy_tls() {
    ProxyTls tls;
    if (auto bundle = non_empty_env("VEXLORIN_PROXY_CA_BUNDLE")) tls.ca_bundle = *bundle;
    // Unset or empty keeps the default of `ProxyTls`. Case is ignored but spaces are not trimmed,
    // and an unknown word throws, so a typo cannot quietly decide whether certificates are
    // checked.
    if (auto insecure = non_empty_env("VEXLORIN_PROXY_SSL_INSECURE")) {
        const std::string lowered = text::ascii_lower(*insecure);
        if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") {
            tls.insecure = true;
        } else if (!(lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off")) {
            throw InvalidInput(fmt::format("VEXLORIN_PROXY_SSL_INSECURE must be 1 (skip the TLS checks) or 0, not '{}'",
                                           *insecure));
        }
    }
    return tls;
}

std::string version() { return VEXLORIN_VERSION; }

}  // namespace vexlorin::settings

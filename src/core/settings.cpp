#include "core/settings.hpp"

#include "core/errors.hpp"
#include "core/process.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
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

std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_env(const std::string& name, const std::string& value, bool overwrite) {
    if (::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) != 0) {
        throw Error(fmt::format("cannot set environment variable {}: {}", name,
                                std::generic_category().message(errno)));
    }
}

void unset_env(const std::string& name) {
    if (::unsetenv(name.c_str()) != 0) {
        throw Error(fmt::format("cannot unset environment variable {}: {}", name,
                                std::generic_category().message(errno)));
    }
}

std::string python_executable() {
    if (auto configured = non_empty_env("VEXLORIN_PYTHON")) return *configured;
    const std::filesystem::path built_for = VEXLORIN_BUILD_PYTHON;
    if (!built_for.empty() && process::is_executable_file(built_for)) return built_for.string();
    if (auto found = process::find_executable("python3")) return found->string();
    return "python3";
}

std::filesystem::path python_package_parent() {
    if (auto configured = non_empty_env("VEXLORIN_PACKAGE_DIR")) return *configured;
    // An installed or built vxl carries the package in python/ beside it.
    const std::filesystem::path beside = process::current_executable().parent_path() / "python";
    std::error_code ec;
    if (std::filesystem::is_regular_file(beside / "vexlorin" / "__init__.py", ec)) return beside;
    return std::filesystem::path(VEXLORIN_BINARY_DIR) / "python";
}

std::string signon_host() { return non_empty_env("VEXLORIN_SIGNON_HOST").value_or(""); }

std::string proxy_listen_host() { return non_empty_env("VEXLORIN_PROXY_LISTEN_HOST").value_or("127.0.0.1"); }

std::optional<std::string> upstream_proxy() {
    for (const char* name : {"VEXLORIN_UPSTREAM_PROXY", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        if (auto value = non_empty_env(name)) return value;
    }
    return std::nullopt;
}

std::string version() { return VEXLORIN_VERSION; }

}  // namespace vexlorin::settings

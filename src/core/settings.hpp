#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::settings {

// The one place that reads environment variables.
std::optional<std::string> env(const std::string& name);
// Sets a variable in the process environment; with `overwrite` false only when unset.
void set_env(const std::string& name, const std::string& value, bool overwrite = true);
// Removes a variable from the process environment.
void unset_env(const std::string& name);

// The program search list: $PATH, else executables::DEFAULT_PATH.
std::string search_path();

// The interpreter that runs the toolkit's Python children (test runs, lint collection, the
// package installer): $VEXLORIN_PYTHON, else the active virtual environment ($VIRTUAL_ENV),
// else `project_root`/.venv when it has an interpreter, else the Python the extension module
// was built for, else python3 on PATH.
std::string python_executable(const std::filesystem::path& project_root = {});

// Roots of the data files shipped with the toolkit (project templates, UI assets, skill
// packs), in lookup order: $VEXLORIN_DATA_DIR, the installed folder <prefix>/share/vexlorin
// beside the running vxl, the source checkout's data/ fixed at build time. Only existing
// folders are listed.
std::vector<std::filesystem::path> data_roots();
// The first of data_roots() joined with `relative` that exists; nullopt when none does.
std::optional<std::filesystem::path> find_data_file(const std::filesystem::path& relative);
// The bytes of the data file `relative` (found as find_data_file finds it). Throws FileError
// "<what> not found: <relative>" when no root holds it.
std::string read_data_file(const std::filesystem::path& relative, std::string_view what = "data file");

// Where a settings value may hold `${NAME}` references (NAME: a letter or "_", then letters,
// digits, "_"): as the whole value only, or anywhere inside it ("Bearer ${TOKEN}").
enum class EnvReferences { whole_value, anywhere };
// A settings value that may be written `${NAME}`: each reference `where` allows is replaced by
// that environment variable; other text ("$NAME", "${1X}", "a${X}" for whole_value) is kept as
// it is. Throws InvalidInput "<file>: <key>: environment variable NAME is not set" for the first
// one that is unset.
std::string expand_env_reference(std::string_view value, std::string_view file,
                                 std::string_view key, EnvReferences where);
// The same with EnvReferences::whole_value.
std::string expand_env_reference(std::string_view value, std::string_view file,
                                 std::string_view key);
// Whether `value` holds a reference anywhere (what EnvReferences::anywhere replaces).
bool has_env_reference(std::string_view value);
// Directory holding the `vexlorin` Python package (for sys.path of generated projects):
// $VEXLORIN_PACKAGE_DIR, else python/ beside the running executable when it holds the
// package, else the package directory of the build tree.
std::filesystem::path python_package_parent();
// The PYTHONPATH of a child Python that must import `vexlorin` (test runs, the lint's
// collection): python_package_parent(), then the caller's own PYTHONPATH when set.
std::string python_path_with_package();
// The corporate sign-on host that always passes the recorders' host filter:
// $VEXLORIN_SIGNON_HOST, empty when unset.
std::string signon_host();
// Address the recording proxy listens on: $VEXLORIN_PROXY_LISTEN_HOST, else "127.0.0.1".
std::string proxy_listen_host();
// Upstream proxy of `record start --mode upstream`: $VEXLORIN_UPSTREAM_PROXY, else
// $HTTPS_PROXY / $https_proxy / $HTTP_PROXY / $http_proxy; nullopt when none is set.
std::optional<std::string> upstream_proxy();
// How the recording proxy checks the TLS certificates of the servers it records. Checks stay on
// unless asked otherwise.
struct ProxyTls {
    std::optional<std::filesystem::path> ca_bundle{};  // $VEXLORIN_PROXY_CA_BUNDLE: PEM of the CAs to trust
    bool insecure = false;                             // $VEXLORIN_PROXY_SSL_INSECURE=1: no checks
};
// Throws InvalidInput for a VEXLORIN_PROXY_SSL_INSECURE value other than 1/0, true/false, yes/no,
// on/off (letter case ignored; empty counts as unset).
ProxyTls proxy_tls();
// Version text of the toolkit.
std::string version();

}  // namespace vexlorin::settings

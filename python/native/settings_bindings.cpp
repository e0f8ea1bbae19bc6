/*
 * Binds helpers that read settings, name a session and write a file, each a thin call into the
 * core that takes plain strings or nothing.
 */
#include "bindings.hpp"
#include "py_values.hpp"

#include "api/common/project_config.hpp"
#include "core/clock.hpp"
#include "core/config_io.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"

#include <fmt/format.h>

namespace py = pybind11;

namespace vexlorin::bindings {

void bind_settings(py::module_& m) {
    m.def(
        "expand_env_reference",
        [](const std::string& value, const std::string& file, const std::string& key) {
            return settings::expand_env_reference(value, file, key);
        },
        py::arg("value"), py::arg("file"), py::arg("key"),
        "A whole `${NAME}` value taken from the environment; other text unchanged. "
        "Raises InvalidInput naming file and key when NAME is not set.");
    m.def(
        "load_yaml",
        [](const std::string& path) { return py_values::to_python(project_config::load_settings_yaml(path)); },
        py::arg("path"),
        "The YAML file at `path` as the core reads settings (a blank document gives {}). Raises FileError, "
        "or InvalidInput naming the file for text that is not UTF-8 or not YAML.");
    // The clock is read at each call, so two calls can give different names; keep the result for
    // the whole run.
    m.def(
        "run_session_name", [] { return clock::run_session_name(clock::now()); },
        "The session name of a recorded test run started without a run id.");
    m.def(
        "write_text_file",
        [](const std::string& path, const std::string& text) {
            // `path` and `text` are already C++ strings, so the disk work can run without the GIL.
            // The guard takes it back on leaving the scope, also when an exception is on its way
            // to Python.
            const py::gil_scoped_release unlocked;
            files::write_text_file(path, text);
        },
        py::arg("path"), py::arg("text"),
        "Writes `text` to `path` whole (temporary file beside it, synced, renamed). Raises FileError.");
}

}  // namespace vexlorin::bindings

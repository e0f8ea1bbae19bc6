#include "bindings.hpp"
#include "py_values.hpp"

#include "api/common/leaf_walker.hpp"
#include "api/common/project_config.hpp"
#include "core/secrets.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace vexlorin::bindings {
namespace {

// A merged settings document and its layers ((file name, document) in merge order) as a dict.
py::dict merged_with_layers(const char* merged_key, const Json& merged,
                            const std::vector<std::pair<std::string, Json>>& layers) {
    py::list listed;
    for (const auto& layer : layers) listed.append(py::make_tuple(layer.first, py_values::to_python(layer.second)));
    py::dict out;
    out[merged_key] = py_values::to_python(merged);
    out["layers"] = listed;
    return out;
}

}  // namespace

void bind_runtime(py::module_& m) {
    m.def(
        "api_settings_in_force",
        [](const std::string& test_dir) {
            const project_config::ApiSettings in_force = project_config::api_settings_in_force(test_dir);
            py::dict out;
            out["path"] = in_force.path.string();
            out["kind"] = in_force.kind == project_config::ApiSettingsKind::unified ? "unified" : "env_yaml";
            out["notice"] = in_force.notice;
            return out;
        },
        py::arg("test_dir"));
    m.def(
        "load_project_config",
        [](const std::string& path) {
            const project_config::ProjectConfig config = project_config::load_project_config(path);
            return merged_with_layers("data", config.data, config.layers);
        },
        py::arg("path"),
        "vexlo.yaml with vexlo.local.yaml merged over it, as every layer reads it: `data` (merged) and `layers` "
        "((file name, document) in merge order).");
    m.def(
        "load_local_api_settings",
        [](const std::string& env_yaml) {
            const project_config::LocalApiSettings read = project_config::load_local_api_settings(env_yaml);
            return merged_with_layers("settings", read.settings, read.layers);
        },
        py::arg("env_yaml"),
        "env.yaml with env.local.yaml beside it merged over it (either may be absent): `settings` (merged) and "
        "`layers` ((file name, document) in merge order). Raises FileError, or InvalidInput naming the file.");
    m.def(
        "value_at_path",
        [](py::handle document, const std::string& path, py::object missing) -> py::object {
            const Json doc = py_values::from_python(document);
            const Json* found = leaf_walker::value_at_path(doc, path);
            return found == nullptr ? missing : py_values::to_python(*found);
        },
        py::arg("document"), py::arg("path"), py::arg("missing") = py::none(),
        "The value at the dotted path (mapping members; list items by ASCII digits); `missing` when there is none.");
    m.def("mask_known_values", &secrets::mask_known_values, py::arg("text"), py::arg("values"));
}

}  // namespace vexlorin::bindings

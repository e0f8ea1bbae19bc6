#include "bindings.hpp"
#include "py_values.hpp"

#include "api/common/leaf_walker.hpp"
#include "api/common/project_config.hpp"
#include "core/secrets.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace vexlorin::bindings {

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
            py::list layers;
            for (const auto& [name, document] : config.layers) layers.append(py::make_tuple(name, py_values::to_python(document)));
            py::dict out;
            out["data"] = py_values::to_python(config.data);
            out["layers"] = layers;
            return out;
        },
        py::arg("path"),
        "vexlo.yaml with vexlo.local.yaml merged over it, as every layer reads it: `data` (merged) and `layers` "
        "((file name, document) in merge order).");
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

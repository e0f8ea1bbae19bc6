#include "bindings.hpp"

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
    m.def("mask_known_values", &secrets::mask_known_values, py::arg("text"), py::arg("values"));
}

}  // namespace vexlorin::bindings

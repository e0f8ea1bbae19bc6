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

// A Python list of (file name, document) pairs.
std::vector<std::pair<std::string, Json>> layers_from_python(py::handle listed) {
    std::vector<std::pair<std::string, Json>> layers;
    for (const py::handle layer : listed) {
        const auto pair = py::reinterpret_borrow<py::sequence>(layer);
        layers.emplace_back(pair[0].cast<std::string>(), py_values::from_python(pair[1]));
    }
    return layers;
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
        "runtime_accounts",
        [](py::handle files, py::handle unified) {
            const std::vector<std::pair<std::string, Json>> layers = layers_from_python(files);
            std::optional<project_config::ProjectConfig> config;
            if (!unified.is_none()) {
                config.emplace();
                config->data = py_values::from_python(unified["data"]);
                config->layers = layers_from_python(unified["layers"]);
            }
            const project_config::RuntimeAccounts read =
                project_config::runtime_accounts(layers, config ? &*config : nullptr);
            py::list accounts;
            for (const project_config::RuntimeAccount& account : read.accounts) {
                py::dict origins;
                for (const auto& [field, origin] : account.origins.items()) {
                    origins[py::str(field)] = py::make_tuple(origin[0].get<std::string>(), origin[1].get<std::string>());
                }
                accounts.append(py::make_tuple(account.role, py_values::to_python(account.fields), origins));
            }
            py::dict out;
            out["accounts"] = accounts;
            out["default_role"] = read.default_role ? py::object(py::str(*read.default_role)) : py::object(py::none());
            return out;
        },
        py::arg("files"), py::arg("unified") = py::none(),
        "The accounts of the settings `files` ((file name, document) in merge order) and, for a unified project, "
        "of `unified` (load_project_config's result): `accounts` ((role, fields, origins) in order, origins "
        "field -> (file, key)) and `default_role` (None when no file names one).");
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

/*
 * Gives Python a project's API settings and accounts, together with small document and text
 * helpers. resolve_api_settings performs one read and unpacks the result into a dict, with two
 * local helpers handling the account part. The path functions work on copies: a Python document is
 * converted to JSON, searched or changed there, and converted back, so the caller's object is left
 * alone.
 */
#include "bindings.hpp"
#include "py_values.hpp"

#include "api/common/leaf_walker.hpp"
#include "api/common/project_config.hpp"
#include "core/secrets.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace vexlorin::bindings {
namespace {

// The accounts of runtime_accounts as the runtime keeps them: (role, fields, origins) in order,
// origins field -> (file, key).
py::list accounts_to_python(const project_config::RuntimeAccounts& read) {
    py::list accounts;
    for (const project_config::RuntimeAccount& account : read.accounts) {
        py::dict origins;
        for (const auto& [field, origin] : account.origins.items()) {
            // An origin is a JSON array with the file first and the key second. Both must be
            // strings, as get throws on another type.
            origins[py::str(field)] = py::make_tuple(origin[0].get<std::string>(), origin[1].get<std::string>());
        }
        accounts.append(py::make_tuple(account.role, py_values::to_python(account.fields), origins));
    }
    return accounts;
}

py::object default_role_to_python(const project_config::RuntimeAccounts& read) {
    // Both arms are wrapped as py::object because the conditional operator needs one common type,
    // which str and none do not offer by themselves.
    return read.default_role ? py::object(py::str(*read.default_role)) : py::object(py::none());
}

}  // namespace

void bind_runtime(py::module_& m) {
    m.def(
        "resolve_api_settings",
        [](const std::string& test_dir) {
            // The file name is appended here, so `test_dir` is the directory. The entries of the
            // dict below come from this single read and so belong to the same state of the files.
            const project_config::ApiSettingsRead read = project_config::resolve_api_settings(
                std::filesystem::path(test_dir) / project_config::ENV_FILENAME, project_config::LocalOverlay::merged);
            py::dict out;
            out["path"] = read.path.string();
            out["kind"] = read.kind == project_config::ApiSettingsKind::unified ? "unified" : "env_yaml";
            out["notice"] = read.notice;
            out["problem"] = read.problem;
            // An absent document becomes {} and not None, so key lookups in `settings` still work.
            out["settings"] = py_values::to_python(read.document.value_or(Json::object()));
            py::list layers;
            for (const auto& layer : read.layers) layers.append(py::make_tuple(layer.first, py_values::to_python(layer.second)));
            out["layers"] = layers;
            out["origins"] = py_values::to_python(read.origins);
            out["accounts"] = accounts_to_python(read.accounts);
            out["default_role"] = default_role_to_python(read.accounts);
            return out;
        },
        py::arg("test_dir"),
        "The API settings of the project whose tests live in `test_dir`, read once as the test run takes them "
        "(project_config::resolve_api_settings): `path`, `kind`, `notice`, `problem` (\"\" when read), `settings` "
        "in force, `layers` ((file name, document) in merge order), `origins` (dotted key -> [file, key]), "
        "`accounts` ((role, fields, origins) in order) and `default_role`.");
    m.def(
        "account_field_value",
        [](const std::string& field, const std::string& value, const std::string& file, const std::string& key) {
            return project_config::account_field_value(field, value, file, key);
        },
        py::arg("field"), py::arg("value"), py::arg("file"), py::arg("key"),
        "An account field's text as a login uses it: a whole ${NAME} of username or password from the "
        "environment. Raises InvalidInput naming the file and key when the variable is not set.");
    m.def(
        "value_at_path",
        [](py::handle document, const std::string& path, py::object missing) -> py::object {
            // The whole document is converted, so an unsupported value anywhere in it raises
            // TypeError even if the path does not lead there. `found` points into `doc` and must
            // be converted back before `doc` goes out of scope.
            const Json doc = py_values::from_python(document);
            const Json* found = leaf_walker::value_at_path(doc, path);
            // A null at the path counts as found and returns None, which looks the same as the
            // default `missing`. Where that matters, pass a sentinel object; it is handed back as
            // it is.
            return found == nullptr ? missing : py_values::to_python(*found);
        },
        py::arg("document"), py::arg("path"), py::arg("missing") = py::none(),
        "The value at the dotted path (mapping members; list items by ASCII digits); `missing` when there is none.");
    m.def(
        "with_value_at_path",
        [](py::handle document, const std::string& path, py::handle value, py::object missing) -> py::object {
            Json doc = py_values::from_python(document);
            // With {"a": {"b": 1}}, path "a.b" and value 2, the result is {"a": {"b": 2}}. The new
            // value is converted before the path is tried, so an unsupported one raises even when
            // the path does not exist.
            if (!leaf_walker::set_at_path(doc, path, py_values::from_python(value))) return missing;
            return py_values::to_python(doc);
        },
        py::arg("document"), py::arg("path"), py::arg("value"), py::arg("missing") = py::none(),
        "A copy of the document with the value at the dotted path (as value_at_path reads it) replaced by `value`; "
        "`missing` when there is none.");
    m.def("mask_known_values", &secrets::mask_known_values, py::arg("text"), py::arg("values"));
}

}  // namespace vexlorin::bindings

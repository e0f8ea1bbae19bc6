/*
 * Assembles the extension module _native. Exception types are registered first, then each bind
 * function fills a submodule of its own, so equal names in two areas cannot clash.
 */
#include "bindings.hpp"

#include "api/recorder/db.hpp"
#include "core/errors.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_native, m) {
    m.doc() = "vexlorin core, for the Python-side recorders and hooks";
    // Translators run newest first, so the most specific kind is registered last.
    auto error = py::register_exception<vexlorin::Error>(m, "Error", PyExc_RuntimeError);
    // Passing error.ptr() as the base makes FileError and DbError subclasses of Error in Python,
    // so "except Error" catches them too.
    py::register_exception<vexlorin::FileError>(m, "FileError", error.ptr());
    py::register_exception<vexlorin::db::DbError>(m, "DbError", error.ptr());
    // The base is ValueError, so "except Error" in Python does not catch this one.
    py::register_exception<vexlorin::InvalidInput>(m, "InvalidInput", PyExc_ValueError);

    auto normalize = m.def_submodule("normalize", "field normalisation of recorded calls");
    vexlorin::bindings::bind_normalize(normalize);
    auto live_capture = m.def_submodule("live_capture", "the in-process recorder");
    vexlorin::bindings::bind_live_capture(live_capture);
    auto proxy = m.def_submodule("proxy", "the writer of the mitmdump recorder add-on");
    vexlorin::bindings::bind_proxy(proxy);
    auto runtime = m.def_submodule("runtime", "settings lookup and secret masking of the generated projects' runtime");
    vexlorin::bindings::bind_runtime(runtime);
    auto settings = m.def_submodule("settings", "settings values and files as the core reads and writes them");
    vexlorin::bindings::bind_settings(settings);
}

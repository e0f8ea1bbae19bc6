#pragma once

#include <pybind11/pybind11.h>

// One function per bound module; module.cpp calls each into vexlorin._native.
namespace vexlorin::bindings {

void bind_normalize(pybind11::module_& m);
void bind_live_capture(pybind11::module_& m);
void bind_proxy(pybind11::module_& m);
void bind_runtime(pybind11::module_& m);
void bind_settings(pybind11::module_& m);

}  // namespace vexlorin::bindings

# The pybind11 extension vexlorin._native and the Python package around it, laid out in
# ${CMAKE_BINARY_DIR}/python so that directory is a complete package parent.
set(PYTHON_EXECUTABLE ${VEXLORIN_PYTHON_EXECUTABLE})
find_package(pybind11 CONFIG REQUIRED)

set(VEXLORIN_PACKAGE_PARENT ${CMAKE_BINARY_DIR}/python)

# Package files, relative to python/.
set(VEXLORIN_PYTHON_FILES
  vexlorin/__init__.py
  vexlorin/api/__init__.py
  vexlorin/api/_version.py
  vexlorin/api/recorder/__init__.py
  vexlorin/api/recorder/_normalize.py
  vexlorin/api/recorder/live_capture.py
  vexlorin/api/recorder/addon.py
  vexlorin/api/runtime/__init__.py
  vexlorin/api/runtime/checks.py
  vexlorin/api/runtime/plugin.py
  vexlorin/api/runtime/project.py
  vexlorin/api/runtime/recording.py
  vexlorin/api/runtime/secret_values.py
  vexlorin/api/runtime/session.py
  vexlorin/report/__init__.py
  vexlorin/report/outcome_hook.py
)

# Binding sources: one file per bound module, plus the shared value conversions.
set(VEXLORIN_NATIVE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/native/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/py_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/normalize_bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/live_capture_bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/proxy_bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/runtime_bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/settings_bindings.cpp
)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/vexlorin/api/_version.py VEXLORIN_PY_VERSION_LINE
     REGEX "^__version__ = ")
if(NOT VEXLORIN_PY_VERSION_LINE STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/vexlorin/api/_version.py must say __version__ = \"${PROJECT_VERSION}\"")
endif()

pybind11_add_module(vexlorin_native MODULE ${VEXLORIN_NATIVE_SOURCES})
target_include_directories(vexlorin_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/native)
target_link_libraries(vexlorin_native PRIVATE vexlorin_core)
set_target_properties(vexlorin_native PROPERTIES
  OUTPUT_NAME _native
  LIBRARY_OUTPUT_DIRECTORY ${VEXLORIN_PACKAGE_PARENT}/vexlorin)

# Symlinks, so edits to the package sources take effect without a rebuild.
foreach(file IN LISTS VEXLORIN_PYTHON_FILES)
  get_filename_component(dir ${VEXLORIN_PACKAGE_PARENT}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_CURRENT_LIST_DIR}/${file} ${VEXLORIN_PACKAGE_PARENT}/${file} SYMBOLIC)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vexlorin/api/_version.py)

# vxl and the tests find the package beside them, so build the extension with them.
add_dependencies(vxl vexlorin_native)

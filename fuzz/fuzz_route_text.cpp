// Fuzzes the URL-path rules over arbitrary paths: templates, parameters, prefixes, module and
// resource names, file-name segments. None may crash; a file-name segment never holds a path
// separator.
#include "api/common/route_text.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rt = vexlorin::route_text;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    (void)rt::path_segments(path);
    (void)rt::normalize_path_template(path);
    (void)rt::path_params_json(rt::extract_path_params(path));
    (void)rt::strip_api_prefix(path);
    (void)rt::detect_api_prefix(path);
    (void)rt::extract_module(path);
    const std::string resource = rt::extract_resource_name(path);
    (void)rt::guess_action_from_path(path);
    try {
        (void)rt::synthesize_controller_method("GET", resource, rt::guess_action_from_path(path));
    } catch (const vexlorin::InvalidInput&) {
    }
    const std::string segment = rt::safe_filename_segment(path);
    if (segment.find('/') != std::string::npos || segment.find('\\') != std::string::npos) {
        std::fprintf(stderr, "file-name segment with a separator: %s\n", segment.c_str());
        std::abort();
    }
    return 0;
}

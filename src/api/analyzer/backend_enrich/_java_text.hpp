#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/analyzer/backend_enrich/brace_scanner.hpp"

namespace vexlorin::brace_scanner::detail {

// UTF-8 copy of a Java text for the regex engine (always valid UTF-8), with offset maps both ways.
struct Utf8Mirror {
    std::string bytes;
    std::vector<std::uint32_t> byte_at;  // code-point index -> byte offset (size n + 1)
    std::vector<std::uint32_t> cp_at;    // byte offset -> code-point index (size bytes + 1)

    explicit Utf8Mirror(JavaTextView text);
    std::string_view from(std::size_t cp) const { return std::string_view(bytes).substr(byte_at[cp]); }
    std::ptrdiff_t cp(std::size_t byte) const { return cp_at[byte]; }
};

// UTF-8 for the regex engine, lone surrogates written as U+FFFD.
std::string regex_text(JavaTextView text);
bool is_space(char32_t c);
// Last dot-separated segment of a dotted name, with its white space removed.
std::string last_name_segment(std::string_view dotted);
JavaText trim(JavaTextView text);
// `root` made absolute and resolved (lexically normalised when it cannot be resolved).
std::filesystem::path resolve_root(const std::filesystem::path& root);
// `path` relative to `root`, formed lexically like pathlib's relative_to; throws Error
// "'<path>' is not in the subpath of '<root>'" when it lies elsewhere.
std::string relative_file(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vexlorin::brace_scanner::detail

#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "api/enrich/brace_scanner.hpp"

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
// find_package over the regex_text of a text.
std::string find_package_in(std::string_view bytes);
bool is_space(char32_t c);
// A letter or digit of any script, or "_" (the regex engine's \w).
bool is_word_char(char32_t c);
// The head "@" \s* name (\s* "." \s* name)* of an annotation at `at`, names starting with
// [A-Za-z_]: one past it and its last name; nullopt when no name follows the "@".
struct AnnotationHead {
    std::size_t end = 0;
    JavaTextView last_name;
};
std::optional<AnnotationHead> annotation_head(JavaTextView text, std::size_t at);
// Last dot-separated segment of a dotted name, with its white space removed.
std::string last_name_segment(std::string_view dotted);
JavaText trim(JavaTextView text);
// `root` made absolute and resolved (lexically normalised when it cannot be resolved).
std::filesystem::path resolve_root(const std::filesystem::path& root);
// `path` relative to `root`, formed lexically like pathlib's relative_to; throws Error
// "'<path>' is not in the subpath of '<root>'" when it lies elsewhere.
std::string relative_file(const std::filesystem::path& path, const std::filesystem::path& root);

// The comment-free text of `text` as the spans of it that it keeps, in order: `keep(from, to)`
// per span. String and character literals are kept whole, comment markers inside them included.
template <typename Keep>
void for_each_kept_span(JavaTextView text, Keep&& keep) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the current run of kept characters
    while (i < n) {
        const char32_t c = text[i];
        if (c == U'/' && i + 1 < n && (text[i + 1] == U'/' || text[i + 1] == U'*')) {
            if (i > run) keep(run, i);
            if (text[i + 1] == U'/') {
                const std::size_t nl = text.find(U'\n', i + 2);
                if (nl == JavaTextView::npos) return;
                i = nl;
            } else {
                const std::size_t close = text.find(U"*/", i + 2);
                if (close == JavaTextView::npos) return;
                i = close + 2;
            }
            run = i;
            continue;
        }
        if (c == U'"' || c == U'\'') {
            const auto end = static_cast<std::size_t>(
                c == U'"' ? _string_end(text, static_cast<std::ptrdiff_t>(i)) : _char_end(text, static_cast<std::ptrdiff_t>(i)));
            i = end + 1;
            continue;
        }
        ++i;
    }
    if (n > run) keep(run, n);
}

// `work(i)` for every i below `count`, spread over a few threads; the results come back in index
// order, so callers that fold them in order stay deterministic. An exception of `work` is
// rethrown here, the one of the lowest index.
template <typename Result, typename Work>
std::vector<Result> map_in_order(std::size_t count, Work&& work) {
    std::vector<Result> results(count);
    std::vector<std::exception_ptr> errors(count);
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, count / 32 + 1});
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                results[i] = work(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(drain);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rest
        }
    }
    drain();
    for (auto& thread : pool) thread.join();
    for (const auto& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    return results;
}

}  // namespace vexlorin::brace_scanner::detail

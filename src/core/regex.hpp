#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlorin::regex {

// Python `re` flags; combine with |.
enum Flags : unsigned {
    NONE = 0,
    IGNORECASE = 1u << 0,
    MULTILINE = 1u << 1,
    DOTALL = 1u << 2,
    VERBOSE = 1u << 3,
    ASCII = 1u << 4,  // \w \d \s \b match ASCII only (Python re.ASCII)
};

// One match: group 0 is the whole match; an unmatched group is nullopt. Offsets are bytes.
struct Match {
    std::vector<std::optional<std::string>> groups;
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> spans;  // (-1, -1) when unmatched
    std::vector<std::pair<std::string, int>> names;              // (name, group number)

    const std::string& str() const { return *groups.at(0); }
    // Group by number or by name; nullopt when it did not take part.
    std::optional<std::string> group(std::size_t index) const;
    std::optional<std::string> group(std::string_view name) const;
    // group(...) or "" when unmatched.
    std::string group_or_empty(std::size_t index) const;
    std::string group_or_empty(std::string_view name) const;
    std::ptrdiff_t start(std::size_t index = 0) const { return spans.at(index).first; }
    std::ptrdiff_t end(std::size_t index = 0) const { return spans.at(index).second; }
};

// A compiled pattern with Python `re` semantics over UTF-8 text (PCRE2, UTF + UCP).
// Python syntax is accepted as written: (?P<name>...), (?P=name), \Z, inline flags.
// Compile once (e.g. a function-local static) and reuse; matching is thread-safe.
class Regex {
public:
    // Throws InvalidInput ("Invalid regular expression <pattern>: <reason>") on a bad pattern.
    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const;
    std::size_t group_count() const;

    // re.match: anchored at `pos` (bytes).
    std::optional<Match> match(std::string_view s, std::size_t pos = 0) const;
    // re.fullmatch.
    std::optional<Match> fullmatch(std::string_view s) const;
    // re.search from `pos` (bytes).
    std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
    // match / search for callers that run many matches over one long text: `s` must be valid
    // UTF-8 (it is not checked again, so a call costs only the match, not a pass over `s`).
    std::optional<Match> match_valid(std::string_view s, std::size_t pos = 0) const;
    std::optional<Match> search_valid(std::string_view s, std::size_t pos = 0) const;
    bool matches(std::string_view s) const { return match(s).has_value(); }
    // fullmatch(s).has_value() without building the match (no allocation).
    bool fullmatches(std::string_view s) const;
    bool found_in(std::string_view s) const { return search(s).has_value(); }

    // re.finditer: non-overlapping matches, empty matches handled as Python 3.7+.
    std::vector<Match> finditer(std::string_view s) const;
    // re.findall with no groups or one group: the strings ("" for an unmatched group).
    std::vector<std::string> findall(std::string_view s) const;
    // re.findall with several groups: one tuple of strings per match.
    std::vector<std::vector<std::string>> findall_groups(std::string_view s) const;

    // re.sub with a Python replacement template (\1, \g<1>, \g<name>, \n, \\ ...).
    // Throws InvalidInput on a bad template.
    std::string sub(std::string_view repl, std::string_view s, int count = 0) const;
    // re.sub with a function.
    std::string sub(const std::function<std::string(const Match&)>& repl, std::string_view s,
                    int count = 0) const;
    // re.split: captured groups are included ("" for an unmatched group).
    std::vector<std::string> split(std::string_view s, int maxsplit = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// re.escape of Python 3.7+.
std::string escape(std::string_view s);

}  // namespace vexlorin::regex

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlorin::url {

// urllib.parse.urlsplit result.
struct SplitResult {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string query;
    std::string fragment;

    // .hostname: lower case, brackets of IPv6 removed, empty when none.
    std::string hostname() const;
    // .port: nullopt when absent; throws InvalidInput when not a valid port.
    std::optional<int> port() const;
    std::string username() const;
    std::string password() const;
};

// urllib.parse.urlparse result (path split from ;params).
struct ParseResult {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string params;
    std::string query;
    std::string fragment;
};

SplitResult urlsplit(std::string_view url, std::string_view default_scheme = "",
                     bool allow_fragments = true);
ParseResult urlparse(std::string_view url, std::string_view default_scheme = "",
                     bool allow_fragments = true);
std::string urlunsplit(const SplitResult& parts);
std::string urlunparse(const ParseResult& parts);
// urllib.parse.urljoin.
std::string urljoin(std::string_view base, std::string_view url);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// urllib.parse.parse_qsl ('+' is a space, %XX decoded as UTF-8 with replacement).
QueryPairs parse_qsl(std::string_view qs, bool keep_blank_values = false);
// urllib.parse.urlencode of pairs (quote_plus by default).
std::string urlencode(const QueryPairs& pairs);

// urllib.parse.quote / quote_plus / unquote / unquote_plus.
std::string quote(std::string_view s, std::string_view safe = "/");
std::string quote_plus(std::string_view s, std::string_view safe = "");
std::string unquote(std::string_view s);
std::string unquote_plus(std::string_view s);

}  // namespace vexlorin::url

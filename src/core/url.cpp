/*
 * Splits URLs into components, puts them back together, resolves relative references and converts
 * query strings, following Python's urllib.parse. Parsing runs through urlsplit, which cleans the
 * text, cuts off scheme, netloc, fragment and query in that order and validates the netloc.
 * urlparse adds the ;params split on top, and urljoin works on two urlparse results and rebuilds
 * through urlunparse and urlunsplit. The netloc is stored whole, and the SplitResult accessors
 * take host, port and credentials from it on each call. Malformed input is reported by throwing
 * InvalidInput; the quoting functions work on bytes and let malformed escapes through unchanged.
 */
#include "core/url.hpp"

#include "core/errors.hpp"
#include "core/pyvalue.hpp"
#include "core/text.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace vexlorin::url {
namespace {

// Schemes for which urljoin resolves a reference against its base; with any other scheme a
// non-empty reference comes back as given. The empty entry covers a base and reference that both
// lack a scheme.
constexpr std::array<std::string_view, 19> USES_RELATIVE = {
    "",      "ftp",    "http", "gopher", "nntp", "imap", "wais", "file", "https",  "shttp",
    "mms",   "prospero", "rtsp", "rtspu", "sftp", "svn", "svn+ssh", "ws", "wss"};
// Read in two places: urljoin lets a reference inherit the base's netloc for these schemes, and
// urlunsplit writes "//" for them even when the netloc is empty.
constexpr std::array<std::string_view, 25> USES_NETLOC = {
    "",     "ftp",   "http",  "gopher", "nntp",     "telnet", "imap",  "wais",    "file",
    "mms",  "https", "shttp", "snews",  "prospero", "rtsp",   "rtspu", "rsync",   "svn",
    "svn+ssh", "sftp", "nfs", "git",    "git+ssh",  "ws",     "wss"};
// Schemes for which urlparse cuts ;params off the last path segment; for others the ';' stays in
// the path.
constexpr std::array<std::string_view, 15> USES_PARAMS = {
    "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu",
    "sip", "sips", "mms", "sftp", "tel"};

// The match is exact, so the scheme must already be lower case, as urlsplit makes one it finds in
// the URL.
template <std::size_t N>
bool member(const std::array<std::string_view, N>& list, std::string_view scheme) {
    return std::find(list.begin(), list.end(), scheme) != list.end();
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and would pass
// as control characters.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_scheme_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '+' || c == '-' || c == '.';
}

// Empty pieces are kept and the result has at least one element: "/a/" gives "", "a", "" and an
// empty text gives one "". urljoin relies on both, calling back() without a check and restoring
// leading and trailing slashes with join_on.
std::vector<std::string> split_on(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto i = s.find(sep, start);
        if (i == std::string_view::npos) break;
        parts.emplace_back(s.substr(start, i - start));
        start = i + 1;
    }
    parts.emplace_back(s.substr(start));
    return parts;
}

std::string join_on(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Leading C0/space stripped, then every tab, CR and LF removed (WHATWG rules as in 3.11).
std::string sanitize(std::string_view s, bool strip_trailing) {
    std::size_t begin = 0;
    while (begin < s.size() && is_c0_or_space(s[begin])) ++begin;
    std::size_t end = s.size();
    // urlsplit asks for this only on the default scheme; spaces at the end of the URL itself stay
    // in its last component.
    if (strip_trailing)
        while (end > begin && is_c0_or_space(s[end - 1])) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (s[i] != '\t' && s[i] != '\r' && s[i] != '\n') out += s[i];
    return out;
}

// (text before, text after) of the first or last `sep`; `found` tells whether it was there.
struct Partition {
    // Both views point into the text that was split, so that text must outlive the Partition.
    std::string_view head;
    bool found = false;
    std::string_view tail;
};

// Without `sep` the whole text is the head, whereas rpartition makes it the tail. Callers choose
// between them by which side a lone part belongs to.
Partition partition(std::string_view s, char sep) {
    auto i = s.find(sep);
    if (i == std::string_view::npos) return {s, false, {}};
    return {s.substr(0, i), true, s.substr(i + 1)};
}

// A netloc without '@' lands in the tail, so taking the tail yields the host part whether or not
// there is userinfo.
Partition rpartition(std::string_view s, char sep) {
    auto i = s.rfind(sep);
    if (i == std::string_view::npos) return {{}, false, s};
    return {s.substr(0, i), true, s.substr(i + 1)};
}

struct HostInfo {
    std::string_view hostname;
    std::string_view port;
};

// Gives views into `netloc`. For "u:p@[::1]:80" the last '@' leaves "[::1]:80", the brackets give
// "::1", and the text after the next ':' gives "80". Brackets are looked for first because the
// colons inside an IPv6 address would otherwise be taken for the port separator.
HostInfo host_info(std::string_view netloc) {
    auto hostinfo = rpartition(netloc, '@').tail;
    auto br = partition(hostinfo, '[');
    if (br.found) {
        auto inner = partition(br.tail, ']');
        return {inner.head, partition(inner.tail, ':').tail};
    }
    auto hp = partition(hostinfo, ':');
    return {hp.head, hp.tail};
}

bool is_ipv4(const std::string& s) {
    in_addr addr{};
    return inet_pton(AF_INET, s.c_str(), &addr) == 1;
}

// A zone such as "%eth0" is split off before inet_pton sees the address; it must be non-empty and
// hold no second '%'.
bool is_ipv6(std::string_view s) {
    auto scope = partition(s, '%');
    if (scope.found && (scope.tail.empty() || scope.tail.find('%') != std::string_view::npos))
        return false;
    in6_addr addr{};
    return inet_pton(AF_INET6, std::string(scope.head).c_str(), &addr) == 1;
}

// Starts at index 1 because the caller has already matched the 'v'. "v1.x" passes; "v.x" has no
// hex digit and "v1." has nothing after the dot, so both fail.
bool is_ipvfuture(std::string_view host) {
    // v<hex>+ "." <one or more characters>
    std::size_t i = 1;
    while (i < host.size() && std::isxdigit(static_cast<unsigned char>(host[i])) != 0) ++i;
    return i > 1 && i < host.size() && host[i] == '.' && i + 1 < host.size();
}

void check_bracketed_host(std::string_view host) {
    if (!host.empty() && host[0] == 'v') {
        if (!is_ipvfuture(host)) throw InvalidInput("IPvFuture address is invalid");
        return;
    }
    // is_ipv6 would reject a dotted IPv4 address as well; testing it first gives the more precise
    // message.
    if (is_ipv4(std::string(host))) throw InvalidInput("An IPv4 address cannot be in brackets");
    if (!is_ipv6(host))
        throw InvalidInput(fmt::format("{} does not appear to be an IPv4 or IPv6 address",
                                       pyvalue::repr_text(host)));
}

// Called by urlsplit only when the netloc holds both '[' and ']'. The brackets must enclose the
// entire host, with nothing after them but an optional ":port".
void check_bracketed_netloc(std::string_view netloc) {
    auto hostport = rpartition(netloc, '@').tail;
    auto br = partition(hostport, '[');
    std::string_view host;
    if (br.found) {
        // Text in front of the bracket, as in "a[::1]", is not a host form.
        if (!br.head.empty()) throw InvalidInput("Invalid IPv6 URL");
        auto inner = partition(br.tail, ']');
        host = inner.head;
        if (!inner.tail.empty() && inner.tail[0] != ':') throw InvalidInput("Invalid IPv6 URL");
    } else {
        // The netloc has brackets, but no '[' follows the last '@', as in "[u]@h". The plain host
        // "h" then goes through the same address test and is rejected.
        host = partition(hostport, ':').head;
    }
    check_bracketed_host(host);
}

// utf8proc allocates the result with malloc, hence the std::free deleter.
std::string nfkc(std::string_view s) {
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> out(
        utf8proc_NFKC(reinterpret_cast<const utf8proc_uint8_t*>(std::string(s).c_str())),
        &std::free);
    // Null means normalization failed, for instance on invalid UTF-8. The input comes back
    // unchanged, which check_netloc reads as nothing to reject.
    if (!out) return std::string(s);
    return reinterpret_cast<const char*>(out.get());
}

// Characters such as U+2100 expand to 'a/c' under NFKC, which IDNA would apply later.
void check_netloc(std::string_view netloc) {
    // NFKC leaves ASCII as it is, so an all-ASCII netloc needs no normalization.
    if (std::all_of(netloc.begin(), netloc.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return;
    // Separators already present are dropped first, so that one found after normalization must
    // have come out of another character.
    std::string n;
    for (char c : netloc)
        if (c != '@' && c != ':' && c != '#' && c != '?') n += c;
    std::string normalized = nfkc(n);
    if (normalized == n) return;
    if (normalized.find_first_of("/?#@:") != std::string::npos)
        throw InvalidInput(fmt::format(
            "netloc '{}' contains invalid characters under NFKC normalization", netloc));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes to bytes; a '%' not followed by two hex digits stays as is.
std::string unquote_to_bytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound makes sure both digits exist, so a trailing "%4" is copied literally.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Together with the loop's own increment this passes the whole escape. Decoded
                // bytes are not scanned again: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool is_always_safe(unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-' || c == '~';
}

}  // namespace

std::string SplitResult::hostname() const {
    auto host = host_info(netloc).hostname;
    // Only the address is lowered; the zone keeps its case, so "[FE80::1%Eth0]" gives
    // "fe80::1%Eth0".
    auto zone = partition(host, '%');
    std::string out = text::lower(zone.head);
    if (zone.found) out += '%';
    out += zone.tail;
    return out;
}

std::optional<int> SplitResult::port() const {
    auto port = host_info(netloc).port;
    // An empty port counts as absent, so "host:" and "host" both give nullopt.
    if (port.empty()) return std::nullopt;
    bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        throw InvalidInput(fmt::format("Port could not be cast to integer value as {}",
                                       pyvalue::repr_text(port)));
    // Leading zeros are dropped before the size test, so "00080" is 80. A port of zeros alone has
    // no significant digit and is 0.
    auto first = port.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    auto significant = port.substr(first);
    // At most five digits reach std::stoi, so it cannot overflow; the value test then rejects
    // 65536 to 99999.
    if (significant.size() > 5 || std::stoi(std::string(significant)) > 65535)
        throw InvalidInput("Port out of range 0-65535");
    return std::stoi(std::string(significant));
}

std::string SplitResult::username() const {
    auto info = rpartition(netloc, '@');
    if (!info.found) return {};
    // The last '@' ends the userinfo and its first ':' ends the name: "a:b:c@h" has username "a"
    // and password "b:c".
    return std::string(partition(info.head, ':').head);
}

std::string SplitResult::password() const {
    auto info = rpartition(netloc, '@');
    if (!info.found) return {};
    return std::string(partition(info.head, ':').tail);
}

// `rest` is a view into the local `url` that shrinks as components are copied out of it. The
// default scheme stands unless the text carries one of its own.
SplitResult urlsplit(std::string_view url_text, std::string_view default_scheme,
                     bool allow_fragments) {
    std::string url = sanitize(url_text, false);
    SplitResult r;
    r.scheme = sanitize(default_scheme, true);
    std::string_view rest = url;
    auto colon = rest.find(':');
    // The text before the first colon is a scheme only if it starts with a letter and has scheme
    // characters throughout. In "/a:b" the colon therefore belongs to the path.
    if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(rest[0]) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
        r.scheme = std::string(rest.substr(0, colon));
        for (char& c : r.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest = rest.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        // The search starts after the two slashes, so the netloc runs to the next '/', '?' or '#',
        // or to the end of the text.
        auto delim = rest.find_first_of("/?#", 2);
        if (delim == std::string_view::npos) delim = rest.size();
        r.netloc = std::string(rest.substr(2, delim - 2));
        rest = rest.substr(delim);
        bool open = r.netloc.find('[') != std::string::npos;
        bool close = r.netloc.find(']') != std::string::npos;
        if (open != close) throw InvalidInput("Invalid IPv6 URL");
        if (open) check_bracketed_netloc(r.netloc);
    }
    // The fragment goes before the query, because a '?' after '#' is part of the fragment: "p#a?b"
    // has fragment "a?b" and no query.
    if (allow_fragments) {
        auto hash = partition(rest, '#');
        if (hash.found) {
            r.fragment = std::string(hash.tail);
            rest = hash.head;
        }
    }
    auto q = partition(rest, '?');
    if (q.found) r.query = std::string(q.tail);
    r.path = std::string(q.head);
    check_netloc(r.netloc);
    return r;
}

ParseResult urlparse(std::string_view url, std::string_view default_scheme, bool allow_fragments) {
    SplitResult s = urlsplit(url, default_scheme, allow_fragments);
    ParseResult r{s.scheme, s.netloc, s.path, "", s.query, s.fragment};
    if (member(USES_PARAMS, r.scheme) && r.path.find(';') != std::string::npos) {
        std::size_t i;
        // Only the last segment can carry params: "/a;x/b;y" gives path "/a;x/b" and params "y",
        // while "/a;x/b" keeps its ';' in the path.
        auto slash = r.path.rfind('/');
        if (slash != std::string::npos) {
            i = r.path.find(';', slash);
        } else {
            i = r.path.find(';');
        }
        if (i != std::string::npos) {
            r.params = r.path.substr(i + 1);
            r.path.resize(i);
        }
    }
    return r;
}

std::string urlunsplit(const SplitResult& parts) {
    std::string url = parts.path;
    if (!parts.netloc.empty() ||
        (!parts.scheme.empty() && member(USES_NETLOC, parts.scheme) && url.substr(0, 2) != "//")) {
        // Without the slash, a relative path would run into the netloc and become part of the
        // host.
        if (!url.empty() && url[0] != '/') url.insert(0, "/");
        url = "//" + parts.netloc + url;
    }
    if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
    if (!parts.query.empty()) url += "?" + parts.query;
    if (!parts.fragment.empty()) url += "#" + parts.fragment;
    return url;
}

std::string urlunparse(const ParseResult& parts) {
    std::string path = parts.path;
    if (!parts.params.empty()) path += ";" + parts.params;
    return urlunsplit({parts.scheme, parts.netloc, path, parts.query, parts.fragment});
}

std::string urljoin(std::string_view base, std::string_view url) {
    if (base.empty()) return std::string(url);
    if (url.empty()) return std::string(base);
    ParseResult b = urlparse(base);
    // The base's scheme is the default here, so a reference without a scheme compares equal to the
    // base below.
    ParseResult u = urlparse(url, b.scheme);
    if (u.scheme != b.scheme || !member(USES_RELATIVE, u.scheme)) return std::string(url);
    if (member(USES_NETLOC, u.scheme)) {
        // A reference with its own netloc is complete apart from the scheme, so nothing else is
        // taken from the base and its dot segments stay.
        if (!u.netloc.empty()) return urlunparse(u);
        u.netloc = b.netloc;
    }
    // A reference such as "?q" or "#f" keeps the base's path, and an empty query also takes over
    // the base's query. The base's fragment is not carried over.
    if (u.path.empty() && u.params.empty()) {
        u.path = b.path;
        u.params = b.params;
        if (u.query.empty()) u.query = b.query;
        return urlunparse(u);
    }

    std::vector<std::string> segments;
    if (!u.path.empty() && u.path[0] == '/') {
        segments = split_on(u.path, '/');
    } else {
        // With base path "/a/b/c" and reference "../d", "c" is dropped and the segments become "",
        // "a", "b", "..", "d", which resolve to "/a/d".
        std::vector<std::string> base_parts = split_on(b.path, '/');
        // A last base segment that is not a directory takes no part in resolution.
        if (!base_parts.back().empty()) base_parts.pop_back();
        segments = base_parts;
        for (auto& seg : split_on(u.path, '/')) segments.push_back(std::move(seg));
        // Drop empty inner segments that would double slashes on re-joining.
        if (segments.size() > 2) {
            std::vector<std::string> filtered{segments.front()};
            for (std::size_t i = 1; i + 1 < segments.size(); ++i)
                if (!segments[i].empty()) filtered.push_back(segments[i]);
            filtered.push_back(segments.back());
            segments = std::move(filtered);
        }
    }
    std::vector<std::string> resolved;
    for (const auto& seg : segments) {
        if (seg == "..") {
            // Extra ".." segments have nothing left to remove and are ignored. The leading empty
            // segment can be popped too; urlunsplit restores that slash when there is a netloc.
            if (!resolved.empty()) resolved.pop_back();
        } else if (seg != ".") {
            resolved.push_back(seg);
        }
    }
    // A final dot segment names a directory, so an empty last segment gives the trailing slash:
    // ".." against "/a/b/c" yields "/a/".
    if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
    u.path = join_on(resolved, '/');
    if (u.path.empty()) u.path = "/";
    return urlunparse(u);
}

// Fields are split at '&' and '=' before decoding, so an escaped "%26" or "%3D" stays inside its
// name or value. From "a=&b&c=1" only ("c", "1") is kept by default; with keep_blank_values, "a"
// and "b" come too, with empty values.
QueryPairs parse_qsl(std::string_view qs, bool keep_blank_values) {
    QueryPairs pairs;
    std::size_t start = 0;
    while (start <= qs.size() && !qs.empty()) {
        auto amp = qs.find('&', start);
        if (amp == std::string_view::npos) amp = qs.size();
        std::string_view field = qs.substr(start, amp - start);
        // For the last field this moves past qs.size(), which ends the loop.
        start = amp + 1;
        if (field.empty()) continue;
        auto nv = partition(field, '=');
        if (!nv.found && !keep_blank_values) continue;
        if (!nv.tail.empty() || keep_blank_values)
            pairs.emplace_back(unquote_plus(nv.head), unquote_plus(nv.tail));
    }
    return pairs;
}

std::string urlencode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Each pair writes at least '=', so `out` is empty only before the first pair, even if
        // that pair's key is empty.
        if (!out.empty()) out += '&';
        out += quote_plus(key);
        out += '=';
        out += quote_plus(value);
    }
    return out;
}

std::string quote(std::string_view s, std::string_view safe) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Works byte by byte, so a multibyte character becomes one escape per byte: U+00E9 gives
    // "%C3%A9".
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // Non-ASCII characters of `safe` never count as safe.
        if (is_always_safe(u) || (u < 0x80 && safe.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            out += '%';
            out += HEX[u >> 4];
            out += HEX[u & 0xF];
        }
    }
    return out;
}

std::string quote_plus(std::string_view s, std::string_view safe) {
    if (s.find(' ') == std::string_view::npos) return quote(s, safe);
    // The space is let through quote and only then turned into '+'. A '+' in the input is escaped
    // unless `safe` lists it, so the two stay distinct: "a b+c" becomes "a+b%2Bc".
    std::string quoted = quote(s, std::string(safe) + " ");
    std::replace(quoted.begin(), quoted.end(), ' ', '+');
    return quoted;
}

std::string unquote(std::string_view s) {
    if (s.find('%') == std::string_view::npos) return std::string(s);
    // Only ASCII runs are unquoted and decoded; other text passes through untouched.
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        // Extends to the end of the run of the same kind. An escape is pure ASCII and so never
        // straddles two runs, and the whole run is decoded at once so that "%C3%A9" joins into one
        // character.
        bool ascii = static_cast<unsigned char>(s[i]) < 0x80;
        while (j < s.size() && (static_cast<unsigned char>(s[j]) < 0x80) == ascii) ++j;
        auto run = s.substr(i, j - i);
        if (ascii)
            out += text::decode_lossy(unquote_to_bytes(run));
        else
            out += run;
        i = j;
    }
    return out;
}

std::string unquote_plus(std::string_view s) {
    std::string spaced(s);
    // Must come before unquoting, or the '+' decoded from "%2B" would turn into a space as well.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return unquote(spaced);
}

}  // namespace vexlorin::url

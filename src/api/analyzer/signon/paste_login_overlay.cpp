// Auth material of a pasted request and the env.local.yaml overlay built from it.
#include "api/analyzer/signon/paste_login.hpp"

#include "core/config_io.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <array>
#include <algorithm>
#include <ostream>
#include <set>

namespace vexlorin::paste_login {

namespace {

// Selects the session state in a request, merges it into an overlay file and prints it with masked
// values. `filter_auth_material` sorts headers and cookies, `build_overlay_payload` wraps the kept
// ones in an `auth` mapping and decides between setting `base_url` and warning, and
// `write_overlay` combines that with what the file already holds. Header names are normalized for
// comparison but stored as pasted. The functions share no mutable state, but the import key list
// must name each key that the builder can put under `auth`, or old values would outlive a new
// import.
constexpr std::array<std::string_view, 5> KEEP_HEADER_NAMES = {
    "authorization", "x-requested-with", "content-type", "origin", "referer"};
constexpr std::array<std::string_view, 4> PROTOCOL_MANAGED_HEADER_NAMES = {
    "connection", "content-length", "cookie", "host"};
// Keys of the overlay's `auth` mapping that every import rewrites.
constexpr std::array<std::string_view, 5> IMPORT_AUTH_KEYS = {
    "type", "token_ttl_seconds", "headers", "header_mode", "cookies"};


// A later cookie replaces an earlier one of the same name: "a=1; b=2" followed by "a=3" leaves a=3
// and b=2. The parsed mapping is kept in a local because `items()` only refers to it.
void add_cookies(Json& cookies, std::string_view raw) {
    const Json parsed = _parse_cookie_string(raw);
    for (const auto& [name, value] : parsed.items()) cookies[name] = value;
}

// Without this check a file holding a top-level list would look as if it had no keys, and
// `write_overlay` would replace its content unnoticed.
Json require_mapping_document(const Json& doc, const std::filesystem::path& path) {
    if (!doc.is_object()) {
        throw InvalidInput(fmt::format("{}: top level is not a mapping", path.string()));
    }
    return doc;
}

// "name=value" pieces of a query or fragment with each value masked.
std::string mask_pairs(std::string_view pairs) {
    std::vector<std::string> out;
    for (const std::string& piece : text::split(pairs, "&")) {
        const std::size_t eq = piece.find('=');
        // A piece without "=" may itself be a token, so it is masked whole. Otherwise only the
        // first "=" splits, and "t=ab==" masks "ab==".
        if (eq == std::string::npos) {
            out.push_back(secrets::mask_full(piece));
        } else {
            out.push_back(piece.substr(0, eq + 1) + secrets::mask_full(piece.substr(eq + 1)));
        }
    }
    return text::join(out, "&");
}

}  // namespace

bool _is_protocol_managed_header(std::string_view name) {
    const std::string n = _normalize_header_name(name);
    // Names starting with a colon are HTTP/2 pseudo-headers such as `:authority`, which cannot be
    // replayed as ordinary headers.
    return text::starts_with(n, ":") || text::is_one_of(n, PROTOCOL_MANAGED_HEADER_NAMES);
}

bool _is_auth_header(std::string_view name, bool keep_accept) {
    const std::string n = _normalize_header_name(name);
    // Accept is settled first, so `keep_accept` alone decides it. The substring test at the end
    // catches names that vary between sites, such as `X-CSRF-Token`.
    if (n == "accept") return keep_accept;
    if (text::is_one_of(n, KEEP_HEADER_NAMES)) return true;
    if (_is_protocol_managed_header(n)) return false;
    return text::contains(n, "csrf") || text::contains(n, "xsrf");
}

AuthMaterial filter_auth_material(const std::vector<HeaderPair>& headers,
                                  const std::vector<std::string>& cookie_values,
                                  const FilterOptions& options) {
    AuthMaterial material;
    for (const std::string& cookie_value : cookie_values) add_cookies(material.cookies, cookie_value);
    for (const auto& [name, value] : headers) {
        // This test must come before the protocol one, whose list also contains "cookie";
        // otherwise the header would be dropped with its cookies. Cookie headers are merged after
        // `cookie_values`, so they win for a shared name.
        if (_normalize_header_name(name) == "cookie") {
            add_cookies(material.cookies, value);
        } else if (_is_protocol_managed_header(name)) {
            material.dropped_headers.push_back(name);
        } else if (options.preserve_request_headers ||
                   _is_auth_header(name, options.keep_accept)) {
            material.headers[name] = value;
        } else {
            material.dropped_headers.push_back(name);
        }
    }
    return material;
}

Json _load_yaml_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The `error_code` overload does not throw: a path whose status cannot be read is treated like
    // a missing file.
    if (!std::filesystem::exists(path, ec)) return Json::object();
    return config_io::load_yaml(path);
}

std::string _extract_base_url(const std::filesystem::path& path) {
    const Json config = require_mapping_document(_load_yaml_file(path), path);
    auto it = config.find("base_url");
    if (it == config.end() || !pyvalue::truthy(*it)) return {};
    return text::rstrip(pyvalue::str(*it), "/");
}

std::string _mask_value([[maybe_unused]] std::string_view name, std::string_view value) {
    if (value.empty()) return {};
    return secrets::mask(value);
}

std::string _display_url(std::string_view url) {
    std::string shown(url);
    // The fragment is cut off first, since a "?" inside it does not start a query. It is masked
    // too, because fragments can carry tokens.
    const std::size_t hash = shown.find('#');
    std::string fragment;
    if (hash != std::string::npos) {
        fragment = "#" + mask_pairs(std::string_view(shown).substr(hash + 1));
        shown.erase(hash);
    }
    const std::size_t question = shown.find('?');
    if (question != std::string::npos) {
        shown = shown.substr(0, question + 1) + mask_pairs(std::string_view(shown).substr(question + 1));
    }
    // A password in the userinfo part of the authority.
    const std::size_t scheme_end = shown.find("://");
    if (scheme_end != std::string::npos) {
        const std::size_t authority = scheme_end + 3;
        // When neither character is found, `npos` is the larger value and `min` picks the end of
        // the string.
        const std::size_t authority_end = std::min(shown.find_first_of("/?", authority), shown.size());
        const std::size_t at = shown.rfind('@', authority_end);
        if (at != std::string::npos && at >= authority) {
            const std::size_t colon = shown.find(':', authority);
            if (colon < at) shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    return shown + fragment;
}

OverlayPayload build_overlay_payload(const Json& headers, const Json& cookies, int ttl_seconds,
                                     std::string_view current_base_url, std::string_view curl_url) {
    OverlayPayload result;
    Json auth = Json::object();
    auth["type"] = "manual_session";
    auth["token_ttl_seconds"] = ttl_seconds;
    if (!headers.empty()) {
        auth["headers"] = headers;
        auth["header_mode"] = "replace";
    }
    if (!cookies.empty()) auth["cookies"] = cookies;
    result.payload = Json::object();
    result.payload["auth"] = std::move(auth);

    std::string curl_base_url;
    if (!curl_url.empty()) {
        const url::SplitResult parts = url::urlsplit(curl_url);
        if (!parts.scheme.empty() && !parts.netloc.empty()) {
            curl_base_url = text::rstrip(parts.scheme + "://" + parts.netloc, "/");
        }
    }
    if (!curl_base_url.empty() && current_base_url.empty()) {
        result.payload["base_url"] = curl_base_url;
    } else if (!curl_base_url.empty() && curl_base_url != current_base_url) {
        result.warning = fmt::format(
            "curl host `{}` does not match current base_url `{}`; env.local.yaml will not "
            "override base_url.",
            curl_base_url, current_base_url);
    }
    return result;
}

std::filesystem::path write_overlay(const std::filesystem::path& path, const Json& payload) {
    // Loading comes before any write, so a file that cannot be parsed or is not a mapping stays as
    // it was.
    const Json existing = require_mapping_document(_load_yaml_file(path), path);
    // The import owns the session keys of `auth`; everything else the file holds stays.
    Json auth = payload.at("auth");
    auto old_auth = existing.find("auth");
    if (old_auth != existing.end() && old_auth->is_object()) {
        for (const auto& [key, value] : old_auth->items()) {
            // Old import keys are skipped even when the new payload lacks them: a cookies-only
            // import removes the earlier `headers` and `header_mode`, while unrelated keys
            // survive.
            if (!text::is_one_of(key, IMPORT_AUTH_KEYS) && !auth.contains(key)) auth[key] = value;
        }
    }
    Json doc = Json::object();
    doc["auth"] = std::move(auth);
    for (const auto& [key, value] : existing.items()) {
        if (key != "auth") doc[key] = value;
    }
    // Payload keys come second so that they override. When the payload has no `base_url`, the one
    // already in the overlay stays.
    for (const auto& [key, value] : payload.items()) {
        if (key != "auth") doc[key] = value;
    }
    // Session cookies and tokens: readable by the owner only.
    files::write_text_file(path, config_io::dump_yaml(doc), 0600);
    return path;
}

void _print_summary(const SummaryInput& summary, std::ostream& out, std::ostream& err) {
    if (summary.warning && !summary.warning->empty()) {
        err << "Warning: " << *summary.warning << "\n";
    }
    out << "Written to: " << summary.output_path << "\n";
    if (summary.input_format && !summary.input_format->empty()) {
        out << "Input format: " << *summary.input_format << "\n";
    }
    if (!summary.curl_url.empty()) out << "Curl URL: " << _display_url(summary.curl_url) << "\n";
    auto print_values = [&](std::string_view title, const Json& values, std::string_view sep) {
        if (values.empty()) {
            out << title << ": none\n";
            return;
        }
        out << title << ":\n";
        for (const auto& [name, value] : values.items()) {
            // `get<std::string>` throws on a number or boolean, so such values are shown as their
            // JSON text.
            const std::string text_value = value.is_string() ? value.get<std::string>() : value.dump();
            out << "  - " << name << sep << _mask_value(name, text_value) << "\n";
        }
    };
    print_values("Headers", summary.headers, ": ");
    print_values("Cookies", summary.cookies, "=");
    if (!summary.dropped_headers.empty()) {
        // The set sorts the names and removes repeats: Host, Content-Length, Host prints as
        // "Content-Length, Host".
        const std::set<std::string> distinct(summary.dropped_headers.begin(),
                                             summary.dropped_headers.end());
        out << "Dropped headers: "
            << text::join(std::vector<std::string>(distinct.begin(), distinct.end()), ", ") << "\n";
    }
    out.flush();
}

}  // namespace vexlorin::paste_login

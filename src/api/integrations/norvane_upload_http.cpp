/*
 * Carries a request over libcurl and turns the result into a status and a body. _send loops over
 * exchange_once, one transfer per hop, and decides by itself whether a redirect is followed, so
 * curl's own following is switched off. A hop has its own handle and header list, released through
 * the function table that curl() loads at first use. A transfer that fails throws TransportError,
 * while an error status is returned as an answer like any other.
 */
#include "api/integrations/norvane_upload.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vexlorin::norvane_upload {
namespace {

using Clock = std::chrono::steady_clock;

// Hops 0 to 9 may follow a redirect; the answer to hop 10, the eleventh request, is returned
// whatever its status.
constexpr int MAX_REDIRECTS = 10;

// libcurl, loaded on the first request: every other command starts without it (and the
// dozens of libraries it brings), which is most of a short command's start-up.
struct CurlApi {
    CURLcode (*global_init)(long flags) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL* handle) = nullptr;
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL* handle) = nullptr;
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
    std::string error{};  // why it could not be loaded
};

// F is deduced from the field, so the symbol is cast to that field's type. Only the first missing
// name is kept in `error`; curl() checks it before calling through a pointer, which may be null.
template <class F>
void bind(void* library, const char* name, F& function, std::string& error) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    if (function == nullptr && error.empty()) error = fmt::format("{} has no {}", VEXLORIN_CURL_LIBRARY, name);
}

// The static initializer runs once, even with several threads. A failure is stored and thrown
// afterwards: a throw inside the initializer would make the next call load again. The library is
// not closed, which keeps the pointers valid.
const CurlApi& curl() {
    static const CurlApi api = [] {
        CurlApi loaded;
        void* library = ::dlopen(VEXLORIN_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            loaded.error = fmt::format("cannot load {}: {}", VEXLORIN_CURL_LIBRARY, reason ? reason : "unknown error");
            return loaded;
        }
        bind(library, "curl_global_init", loaded.global_init, loaded.error);
        bind(library, "curl_easy_init", loaded.easy_init, loaded.error);
        bind(library, "curl_easy_cleanup", loaded.easy_cleanup, loaded.error);
        bind(library, "curl_easy_setopt", loaded.easy_setopt, loaded.error);
        bind(library, "curl_easy_perform", loaded.easy_perform, loaded.error);
        bind(library, "curl_easy_getinfo", loaded.easy_getinfo, loaded.error);
        bind(library, "curl_easy_strerror", loaded.easy_strerror, loaded.error);
        bind(library, "curl_slist_append", loaded.slist_append, loaded.error);
        bind(library, "curl_slist_free_all", loaded.slist_free_all, loaded.error);
        if (loaded.error.empty()) loaded.global_init(CURL_GLOBAL_DEFAULT);
        return loaded;
    }();
    if (!api.error.empty()) throw TransportError(api.error);
    return api;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Ends a transfer that has seen no bytes move for `idle_limit`.
struct Progress {
    Clock::duration idle_limit{};
    // Counts from construction, so name lookup, connecting and the wait for the first byte are
    // idle time too.
    Clock::time_point last_change = Clock::now();
    curl_off_t moved = 0;
    // Tells a stop made by on_progress from other failures, as curl reports it only as an abort by
    // a callback.
    bool timed_out = false;
};

// curl calls this repeatedly during a transfer, also when nothing moves. With a limit of 10 s and
// the last byte at 3 s, the first call after 13 s returns 1, and a nonzero value makes curl abort.
int on_progress(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    (void)dltotal;
    (void)ultotal;
    auto* progress = static_cast<Progress*>(data);
    const auto now = Clock::now();
    if (dlnow + ulnow != progress->moved) {
        progress->moved = dlnow + ulnow;
        progress->last_change = now;
        return 0;
    }
    if (now - progress->last_change > progress->idle_limit) {
        progress->timed_out = true;
        return 1;
    }
    return 0;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// scheme, host and port: where a redirect may go without leaving the service.
std::string origin_of(std::string_view url) {
    const url::SplitResult parts = url::urlsplit(url);
    const std::string scheme = text::ascii_lower(parts.scheme);
    std::optional<int> port;
    try {
        port = parts.port();
    } catch (const InvalidInput&) {
        // An unusable port gives an empty origin, which cannot equal one built below, as those
        // contain "://".
        return {};
    }
    // The default port is written out, so under https a URL with :443 and one without a port have
    // the same origin. A change from http to https is a change of origin.
    const int effective = port.value_or(scheme == "https" ? 443 : 80);
    return fmt::format("{}://{}:{}", scheme, parts.hostname(), effective);
}

// The header lines curl sends: one per name without regard to case (the later value wins).
HeaderList header_lines(const Json& headers, bool drops_content_headers) {
    std::vector<std::pair<std::string, std::string>> merged;
    for (const auto& [name, value] : headers.items()) {
        const std::string text_value = value.is_string() ? value.get<std::string>() : value.dump();
        // A line break would begin another header line, and a null character would cut the C
        // string handed to curl.
        for (char c : name + text_value) {
            if (c == '\r' || c == '\n' || c == '\0') {
                throw TransportError(fmt::format("header {} holds a line break; not sent", name));
            }
        }
        if (name.empty() || name.find(':') != std::string::npos || name.find(' ') != std::string::npos) {
            throw TransportError(fmt::format("invalid header name '{}'", name));
        }
        const std::string lower = text::ascii_lower(name);
        if (drops_content_headers && (lower == "content-type" || lower == "content-length")) continue;
        // Erasing and appending moves the name to the later place: Accept, X-A, accept leaves X-A,
        // accept.
        const auto same = std::find_if(merged.begin(), merged.end(),
                                       [&](const auto& entry) { return text::ascii_lower(entry.first) == lower; });
        if (same != merged.end()) merged.erase(same);
        merged.emplace_back(name, text_value);
    }
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        // The text is copied, so a temporary will do. On failure the old list stays allocated, and
        // no HeaderList owns it yet, so it is freed here.
        curl_slist* grown = curl().slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl().slist_free_all(list);
            throw TransportError("out of memory building request headers");
        }
        list = grown;
    };
    for (const auto& [name, value] : merged) {
        // "Name;" is curl's way to send a header with an empty value.
        append(value.empty() ? name + ";" : fmt::format("{}: {}", name, value));
    }
    append("Expect:");  // no 100-continue round trip for larger bodies
    return HeaderList(list);
}

struct Exchange {
    long status = 0;
    std::string body;
    std::string redirect_url;
};

Exchange exchange_once(const std::string& method, const std::string& target, const Json& headers,
                       const std::optional<std::string>& body, double timeout, bool drops_content_headers) {
    const std::string scheme = text::ascii_lower(url::urlsplit(target).scheme);
    if (scheme != "http" && scheme != "https") {
        throw TransportError(fmt::format("unsupported URL (http or https only): {}", display_url(target)));
    }
    Easy easy(curl().easy_init());
    if (!easy) throw TransportError("cannot start an HTTP request");
    CURL* handle = easy.get();
    const HeaderList lines = header_lines(headers, drops_content_headers);
    Exchange result;
    Progress progress;
    progress.idle_limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    char error_text[CURL_ERROR_SIZE] = {};
    // Rounded up because curl takes 0 as its own default of 300 s: a timeout of 0.0004 s gives 1
    // ms and not 0.
    const long timeout_ms = static_cast<long>(std::ceil(timeout * 1000.0));

    curl().easy_setopt(handle, CURLOPT_URL, target.c_str());
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Left to _send, which checks the origin first; curl still reports where the redirect points.
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time limits, which does not work in a program with
    // threads.
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl().easy_setopt(handle, CURLOPT_USERAGENT, "vexlorin");
    curl().easy_setopt(handle, CURLOPT_HTTPHEADER, lines.get());
    if (method == "GET" && !body) {
        curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !body) {
        // Makes curl expect no body. With only the method's name changed to HEAD, it would wait
        // for the bytes that Content-Length announces.
        curl().easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        // With the size given, curl does not look for a terminating null. It keeps only the
        // pointer to the data, so the caller's string must live until easy_perform returns.
        curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl().easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
    }
    const CURLcode code = curl().easy_perform(handle);
    if (code != CURLE_OK) {
        // Two limits end up here: the idle limit through the flag, and the connection limit
        // through curl's own code.
        if (progress.timed_out || code == CURLE_OPERATION_TIMEDOUT) {
            throw TransportError(fmt::format("{} {}: timed out after {}s", method, display_url(target), timeout));
        }
        const std::string reason = error_text[0] != '\0' ? std::string(error_text) : curl().easy_strerror(code);
        throw TransportError(fmt::format("{} {}: {}", method, display_url(target), text::rstrip(reason)));
    }
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    char* location = nullptr;
    // The text belongs to the handle and goes away with it, so it is copied. curl has already made
    // a relative Location absolute.
    if (curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        result.redirect_url = location;
    }
    return result;
}

// Bytes that parse as JSON become that value, so a body of 404 is a number; other text, such as
// Bad Gateway, stays a string.
Json decode_body(const std::string& bytes) {
    if (bytes.empty()) return "";
    const std::string decoded = text::decode_lossy(bytes);
    if (auto parsed = json_text::try_loads(decoded)) return *parsed;
    return decoded;
}

}  // namespace

Answer _send(std::string_view method, std::string_view url, const Json& headers, const Json& body, double timeout) {
    std::string current_method = text::ascii_upper(method);
    std::string target(url);
    std::optional<std::string> payload;
    if (!body.is_null()) payload = json_text::dumps_line(body);
    bool drops_content_headers = false;
    // Taken once from the first URL. The configured headers go out again on a followed hop, so a
    // chain must not leave this origin.
    const std::string origin = origin_of(target);
    for (int hop = 0;; ++hop) {
        const Exchange result =
            exchange_once(current_method, target, headers, payload, timeout, drops_content_headers);
        const long status = result.status;
        const bool is_redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const bool is_safe_method = current_method == "GET" || current_method == "HEAD";
        // Followed as urllib does, but only within the origin: GET and HEAD on every redirect status,
        // POST on 301-303 as a GET without its body; anything else ends the exchange.
        const bool may_follow = is_redirect && !result.redirect_url.empty() && hop < MAX_REDIRECTS &&
                                (is_safe_method || (current_method == "POST" && status <= 303)) &&
                                origin_of(result.redirect_url) == origin;
        // A POST answered with 302 inside the origin goes on as a GET; one answered with 307, or a
        // PUT answered with 301, ends here, and the caller sees the 3xx status.
        if (!may_follow) return Answer{static_cast<int>(status), decode_body(result.body)};
        target = result.redirect_url;
        if (!is_safe_method) {
            // From the next hop on the request counts as a safe method, so a later 307 is followed
            // too. The headers that describe the dropped body must go with it.
            current_method = "GET";
            payload.reset();
            drops_content_headers = true;
        }
    }
}

}  // namespace vexlorin::norvane_upload

#pragma once

#include "core/json_fwd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlorin::origin_sorter {

// The fields of one recorded call that scoring reads, viewed from the caller's record.
// `host` and `scheme` are nullopt when the record has no such field.
struct CallView {
    std::optional<std::string_view> host{};
    std::string_view path{};
    std::string_view method{};
    std::optional<std::string_view> scheme{};
    std::int64_t status_code = 0;
    std::string_view content_type{};
    std::string_view request_content_type{};
    const Json* request_headers = nullptr;  // only a mapping counts
};

// True when `host` belongs to an outside service (analytics, ads, fonts, CAPTCHA, ...).
bool is_probable_third_party_host(std::string_view host);
// True when `path` is an identity or sign-on endpoint (login, token, captcha, session ...).
bool is_auth_only_path(std::string_view path);
// True when the first DNS label of `host` reads like a dedicated sign-on server.
bool looks_like_auth_host(std::string_view host);

// How likely `call` belongs to the business backend; negative for unlikely calls.
int score_business_call(const CallView& call);
// The same for a call mapping with `ApiCallRow` field names. Throws InvalidInput when `call`
// is not a mapping or its `status_code` is not an integer.
int score_business_call(const Json& call);

// Whether the calls with a host go to two or more hosts: only then does
// infer_primary_base_url rank them, reading their content types and request headers.
bool has_several_hosts(const std::vector<CallView>& calls);
// "scheme://host" of the recording's business backend; "" when no call has a host.
std::string infer_primary_base_url(const std::vector<CallView>& calls);
// The same for a list of call mappings (null counts as empty). Throws InvalidInput when
// `calls` is not a list, a call is not a mapping, or a scored call's status_code is bad.
std::string infer_primary_base_url(const Json& calls);

}  // namespace vexlorin::origin_sorter

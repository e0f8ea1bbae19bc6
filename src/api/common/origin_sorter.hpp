#pragma once

#include "core/json_fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

// The calls of one host as infer_primary_base_url ranks hosts.
struct HostTally {
    std::string host{};
    std::string scheme{};  // of the host's first call; "http" when that had none
    std::int64_t freq = 0;
    std::int64_t score = 0;
    std::int64_t business_calls = 0;
};

// Calls counted by host, in the order each host first came: what the ranking reads, without the
// calls themselves (a recorder adds each call as it stores it).
struct HostTallies {
    std::vector<HostTally> hosts{};
    std::map<std::string, std::size_t, std::less<>> index{};  // host -> its entry in `hosts`
};

// Counts `call`, which must have a non-empty host.
void add_call(HostTallies& tallies, const CallView& call);
// "scheme://host" of the business backend among the tallied calls; "" when there are none. The
// same as infer_primary_base_url of the calls as mappings.
std::string primary_base_url(const HostTallies& tallies);

}  // namespace vexlorin::origin_sorter

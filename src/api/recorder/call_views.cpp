/*
 * Adapts recorded call rows to origin_sorter and picks the base URL that stands for a session.
 * Rows are viewed rather than copied, and each list of views lives only for the one origin_sorter
 * call it is built for. A recorded base URL is preferred; the calls are weighed only when it is
 * missing or looks like a third-party host.
 */
#include "api/recorder/call_views.hpp"

#include "api/common/origin_sorter.hpp"
#include "core/text.hpp"

#include <string_view>
#include <vector>

namespace vexlorin::call_views {

origin_sorter::CallView view_of(const db::ApiCallRow& call) {
    // Absent content types become empty views, and the headers are passed as a pointer into the
    // row.
    return {.host = call.host,
            .path = call.path,
            .method = call.method,
            .scheme = call.scheme,
            .status_code = call.status_code,
            .content_type = call.content_type ? std::string_view(*call.content_type) : "",
            .request_content_type = call.request_content_type ? std::string_view(*call.request_content_type) : "",
            .request_headers = &call.request_headers};
}

namespace {

std::vector<origin_sorter::CallView> views_of(std::span<const db::ApiCallRow> calls) {
    std::vector<origin_sorter::CallView> views;
    views.reserve(calls.size());
    for (const db::ApiCallRow& call : calls) views.push_back(view_of(call));
    return views;
}

}  // namespace

std::string infer_primary_base_url(std::span<const db::ApiCallRow> calls) {
    return origin_sorter::infer_primary_base_url(views_of(calls));
}

bool has_several_hosts(std::span<const db::ApiCallRow> calls) {
    return origin_sorter::has_several_hosts(views_of(calls));
}

namespace {

std::string recorded_base_url(const std::optional<db::SessionRow>& session) {
    // A missing session and a missing base_url both give "", which is_business_base_url rejects.
    return session && session->base_url ? text::rstrip(*session->base_url, "/") : "";
}

bool is_business_base_url(std::string_view base_url) {
    return !base_url.empty() && !origin_sorter::is_probable_third_party_host(base_url);
}

}  // namespace

bool is_base_url_recorded(const std::optional<db::SessionRow>& session) {
    return is_business_base_url(recorded_base_url(session));
}

std::string guess_business_base_url(const std::optional<db::SessionRow>& session, std::span<const db::ApiCallRow> calls) {
    const std::string base_url = recorded_base_url(session);
    if (is_business_base_url(base_url)) return base_url;
    const std::string inferred = infer_primary_base_url(calls);
    // When the calls yield nothing, the recorded URL is returned after all, even one judged
    // third-party.
    return inferred.empty() ? base_url : text::rstrip(inferred, "/");
}

}  // namespace vexlorin::call_views

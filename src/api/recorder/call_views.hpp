#pragma once

#include "api/common/origin_sorter.hpp"
#include "api/recorder/db.hpp"

#include <optional>
#include <span>
#include <string>

namespace vexlorin::call_views {

// The view of `call` that origin_sorter weighs; it borrows the row's texts, so `call` must
// outlive it.
origin_sorter::CallView view_of(const db::ApiCallRow& call);

// origin_sorter::infer_primary_base_url over recorded `calls`: "scheme://host", "" when none has a host.
std::string infer_primary_base_url(std::span<const db::ApiCallRow> calls);
// origin_sorter::has_several_hosts over recorded `calls`: whether the base URL is found by
// ranking hosts, which reads the request headers.
bool has_several_hosts(std::span<const db::ApiCallRow> calls);
// The business base URL of a session: its recorded `base_url` (no trailing "/") unless that is
// an outside service, else the primary base URL of its `calls`; "" when neither gives one.
std::string guess_business_base_url(const std::optional<db::SessionRow>& session,
                                    std::span<const db::ApiCallRow> calls);
// Whether guess_business_base_url takes the session's own base URL, reading none of its calls.
bool is_base_url_recorded(const std::optional<db::SessionRow>& session);

}  // namespace vexlorin::call_views

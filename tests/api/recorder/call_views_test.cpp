/*
 * Checks that infer_primary_base_url gives the same answer for a list of call rows as
 * origin_sorter gives for those rows turned into JSON mappings. Each case is compared with a
 * literal URL first and with the other implementation second, so a change to one of them alone
 * fails here.
 */
#include "api/recorder/call_views.hpp"

#include "api/common/origin_sorter.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::call_views {
namespace {

db::ApiCallRow row(std::string host, std::string path, std::int64_t status, std::string scheme = "https") {
    return {.method = "GET", .scheme = std::move(scheme), .host = std::move(host), .path = std::move(path),
            .request_headers = Json::object(), .status_code = status, .content_type = "application/json"};
}

TEST(CallViews, InfersTheSameBaseUrlAsTheRowMappings) {
    struct Case {
        const char* name;
        std::vector<db::ApiCallRow> calls;
        std::string expected;
    };
    // The analytics call comes first in its case, so simply taking the first host would give the
    // wrong URL. No calls at all must give empty text, not an error.
    const Case cases[] = {
        {"no calls", {}, ""},
        {"business over analytics",
         {row("www.google-analytics.com", "/collect", 200), row("shop.example.com", "/api/orders", 200),
          row("shop.example.com", "/api/items", 200)},
         "https://shop.example.com"},
        {"empty scheme reads as http", {row("api.example.com", "/api/users", 200, "")}, "http://api.example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json mappings = Json::array();
        for (const db::ApiCallRow& call : c.calls) mappings.push_back(db::to_json(call));
        EXPECT_EQ(infer_primary_base_url(c.calls), c.expected);
        EXPECT_EQ(infer_primary_base_url(c.calls), origin_sorter::infer_primary_base_url(mappings));
    }
}

}  // namespace
}  // namespace vexlorin::call_views

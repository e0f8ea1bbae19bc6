#include "api/common/browser_headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::browser_headers {
namespace {

TEST(BrowserHeaders, BrowserControlledNames) {
    struct Case {
        std::string name;
        bool is_browser_controlled;
    };
    const std::vector<Case> cases = {
        {"Accept-Encoding", true},
        {" accept-encoding ", true},
        {"sec-ch-ua", true},
        {"sec-ch-ua-platform", true},
        {"Sec-CH-UA-Mobile", true},
        {"Sec-Fetch-Site", true},
        {"sec-fetch-dest", true},
        {"Accept", false},
        {"Accept-Language", false},
        {"sec-websocket-key", false},
        {"x-sec-fetch-site", false},
        {"tenant-id", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_browser_controlled_header(c.name), c.is_browser_controlled);
    }
}

}  // namespace
}  // namespace vexlorin::browser_headers

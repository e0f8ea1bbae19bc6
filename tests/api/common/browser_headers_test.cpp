/*
 * Checks two header classifiers with tables of names and values: one decides by the name alone
 * whether the browser controls a header, the other by name and value whether a header belongs to a
 * page navigation.
 */
#include "api/common/browser_headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlorin::browser_headers {
namespace {

// Case and surrounding spaces do not matter. A family name such as "sec-fetch-" has to open the
// header name, so "x-sec-fetch-site" is refused, and "sec-" alone is not enough, as
// "sec-websocket-key" shows.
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

TEST(BrowserHeaders, NavigationHeadersAskForAPage) {
    struct Case {
        std::string name;
        std::string value;
        bool is_navigation;
    };
    const std::vector<Case> cases = {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", true},
        {" accept ", "TEXT/HTML", true},
        {"Accept", "application/json", false},
        {"Accept", "*/*", false},
        {"Cache-Control", "max-age=0", true},
        {"Pragma", "no-cache", true},
        {"Referer", "http://127.0.0.1:8000/accounts/login/", true},
        {"Origin", "http://127.0.0.1:8000", true},
        {"Upgrade-Insecure-Requests", "1", true},
        {"Accept-Language", "text/html", false},
        {"X-Requested-With", "XMLHttpRequest", false},
        {"tenant-id", "1", false},
    };
    for (const Case& c : cases) {
        // Accept occurs in several rows, so the trace needs the value to tell them apart.
        SCOPED_TRACE(c.name + ": " + c.value);
        EXPECT_EQ(is_navigation_header(c.name, c.value), c.is_navigation);
    }
}

}  // namespace
}  // namespace vexlorin::browser_headers

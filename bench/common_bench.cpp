// Times the per-call helpers of the analysers over generated calls: path templates, path
// params, business scores (from views and from call mappings) and base-URL inference.
// Usage: common_bench [calls]  (default 1000000)
#include "api/common/origin_sorter.hpp"
#include "api/common/route_text.hpp"
#include "core/json_text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vexlorin;
using Clock = std::chrono::steady_clock;

// Paths of the shapes a browser recording holds: plain, numeric ids, UUIDs, hashes, runs.
std::string make_path(std::size_t i) {
    // The remainder of i picks the shape, so the eight shapes come round in equal shares. For
    // example, i = 9 takes case 1 and gives /api/users/10009/orders/9.
    switch (i % 8) {
        case 0: return "/admin-api/system/user/page";
        case 1: return fmt::format("/api/users/{}/orders/{}", 10000 + i, i % 97);
        case 2: return fmt::format("/notes/{}/bookmarks", 106817884 + i);
        case 3: return "/api/v1/items/550e8400-e29b-41d4-a716-446655440000";
        // The sum is made in std::size_t, so on a 64-bit build it does not wrap at 32 bits: i = 4
        // gives deadbef3, and the default million calls all stay at eight hex digits.
        case 4: return fmt::format("/dict-types/{:08x}", 0xdeadbeefu + i);
        case 5: return fmt::format("/admin-api/system/post/get/{}", i % 1000);
        case 6: return "/static/js/app.js";
        // Remainder 7 gives a run of short numbers: i = 15 becomes /orders/5/1/0.
        default: return fmt::format("/orders/{}/{}/{}", i % 10, i % 7, i % 3);
    }
}

// The body is run once and must itself do the work that n stands for, since n is used only as the
// divisor and for printing. Printing the checksum makes the results count as used, so the
// optimiser cannot drop the calls being timed.
void report(const char* what, std::size_t n, const std::function<std::size_t()>& body) {
    const auto start = Clock::now();
    const std::size_t checksum = body();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    fmt::print("{:<34} {:>9} calls  {:8.3f} s  {:8.0f} ns/call  (checksum {})\n", what, n, s,
               s * 1e9 / static_cast<double>(n), checksum);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    std::vector<std::string> paths;
    paths.reserve(n);
    for (std::size_t i = 0; i < n; ++i) paths.push_back(make_path(i));

    // One headers object serves every view: each CallView keeps a pointer to it, so it has to
    // outlive the views vector.
    const Json headers = {{"Accept", "application/json"}, {"X-Requested-With", "XMLHttpRequest"}};
    std::vector<origin_sorter::CallView> views;
    views.reserve(n);
    Json mappings = Json::array();
    const char* hosts[] = {"app.example.com", "sso.example.com", "www.google-analytics.com"};
    const char* methods[] = {"GET", "POST", "get", "DELETE"};
    for (std::size_t i = 0; i < n; ++i) {
        // The cycles of 3 hosts, 4 methods and 11 statuses have no common factor, so they meet in
        // all combinations. One method is lower case on purpose of the mix, and odd calls alone
        // carry a request content type.
        views.push_back({.host = hosts[i % 3], .path = paths[i], .method = methods[i % 4],
                         .scheme = "https", .status_code = i % 11 == 0 ? 404 : 200,
                         .content_type = "application/json;charset=UTF-8",
                         .request_content_type = i % 2 ? "application/json" : "",
                         .request_headers = &headers});
    }
    // Each mapping is a whole JSON object with its own headers, so their number is capped at
    // 200000. The two mapping reports below therefore divide by json_n and not by n.
    const std::size_t json_n = std::min<std::size_t>(n, 200000);
    for (std::size_t i = 0; i < json_n; ++i) {
        mappings.push_back({{"host", hosts[i % 3]}, {"path", paths[i]}, {"method", methods[i % 4]},
                            {"scheme", "https"}, {"status_code", 200},
                            {"content_type", "application/json"}, {"request_headers", headers}});
    }

    report("normalize_path_template", n, [&] {
        std::size_t sum = 0;
        for (const auto& p : paths) sum += route_text::normalize_path_template(p).size();
        return sum;
    });
    report("extract_path_params", n, [&] {
        std::size_t sum = 0;
        for (const auto& p : paths) sum += route_text::extract_path_params(p).size();
        return sum;
    });
    report("score_business_call (view)", n, [&] {
        std::size_t sum = 0;
        // Adding 100 before the cast keeps scores down to -100 from wrapping to huge unsigned
        // values. The checksum is thus the sum of the scores plus 100 per call.
        for (const auto& v : views) sum += static_cast<std::size_t>(origin_sorter::score_business_call(v) + 100);
        return sum;
    });
    report("score_business_call (mapping)", json_n, [&] {
        std::size_t sum = 0;
        // The same offset as for the views, but the checksums need not agree even for equal
        // counts: the mappings all have status 200 and no request content type.
        for (const auto& m : mappings) sum += static_cast<std::size_t>(origin_sorter::score_business_call(m) + 100);
        return sum;
    });
    // One inference runs over the whole list, so the printed ns/call is the cost per view and not
    // the cost of a call to the function.
    report("infer_primary_base_url (views)", n,
           [&] { return origin_sorter::infer_primary_base_url(views).size(); });
    report("infer_primary_base_url (mappings)", json_n,
           [&] { return origin_sorter::infer_primary_base_url(mappings).size(); });
    return 0;
}

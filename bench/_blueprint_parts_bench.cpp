// Timing of the dependency builders over a generated recording: prior-call inference (every
// earlier call a candidate) and entries from links, for every call of the recording.
// Usage: _blueprint_parts_bench [calls] [unique]; "unique" gives every call its own path.
#include "api/analyzer/blueprints/_blueprint_parts.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace vexlorin;

// Builds a recording in memory, indexes it once in a CallMap, and times _build_dependencies over
// it in two ways. The first part passes no links for the last 200 calls, which have the longest
// history before them; the second passes the same one-link list for every call. Both share the
// map, and it is built before either clock starts, so its cost is in neither time. The results are
// summed in one total that decides the exit status.
int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const bool unique_paths = argc > 2 && std::string_view(argv[2]) == "unique";
    std::vector<db::ApiCallRow> calls;
    calls.reserve(static_cast<std::size_t>(count));
    const char* methods[] = {"POST", "GET", "PUT", "DELETE"};
    for (int i = 0; i < count; ++i) {
        db::ApiCallRow call;
        call.id = i + 1;
        call.seq = i + 1;
        call.method = methods[i % 4];
        // 700 is a multiple of both 50 and 4, so calls 700 apart agree in path and method: i = 0
        // and i = 700 are both a POST to res0 with id 100000. Without "unique", 10000 calls
        // therefore share 700 paths.
        call.path = unique_paths ? fmt::format("/admin-api/system/res{}/update/{}", i % 50, 100000 + i)
                                 : fmt::format("/admin-api/system/res{}/update/{}", i % 50, 100000 + i % 700);
        call.status_code = 200;
        call.request_body = Json{{"name", "n"}, {"deptId", 100000 + i}};
        call.response_body = Json{{"code", 0}, {"data", i}};
        calls.push_back(std::move(call));
    }
    const _blueprint_parts::CallMap call_map(calls);
    std::vector<db::ParamLinkRow> links(1);
    links[0].source_call_id = 1;
    links[0].target_location = "body_field";
    links[0].target_field = "deptId";
    links[0].source_field = "data";
    links[0].matched_value = "1";
    links[0].confidence = 0.9;

    const int targets = 200;
    auto start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    for (int t = 0; t < targets; ++t) {
        const auto& target = calls[static_cast<std::size_t>(count - 1 - t)];
        found += _blueprint_parts::_build_dependencies(target, {}, call_map).size();
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fmt::print("prior-call inference: {} targets over {} calls: {:.1f} ms ({:.2f} ms each, {} found)\n",
               targets, count, ms, ms / targets, found);

    start = std::chrono::steady_clock::now();
    for (const auto& target : calls) found += _blueprint_parts::_build_dependencies(target, links, call_map).size();
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fmt::print("entries from links: {} targets: {:.1f} ms\n", count, ms);
    // The total runs on through both parts, so the status is 1 when neither yielded a dependency.
    return found == 0 ? 1 : 0;
}

#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vexlorin::testing {

// What a command entry wrote and returned.
struct StreamRun {
    int status = 0;
    std::string out, err;
};

// Runs `entry(args, out, err)` over string streams.
template <class Entry>
StreamRun run_streams(Entry entry, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = entry(args, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace vexlorin::testing

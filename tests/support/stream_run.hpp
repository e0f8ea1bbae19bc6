#pragma once

#include "api/common/stdio.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace vexlorin::testing {

// What a command entry wrote and returned.
struct StreamRun {
    int status = 0;
    std::string out, err;
};

// Runs `entry(args, io)` over string streams, with nothing on its input.
template <class Entry>
StreamRun run_streams(Entry entry, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    const int status = entry(args, stdio::Io{out, err, in});
    return {status, out.str(), err.str()};
}

}  // namespace vexlorin::testing

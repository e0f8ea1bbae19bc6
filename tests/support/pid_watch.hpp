#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <signal.h>
#include <string>
#include <thread>

namespace vexlorin::testing {

// Whether process `pid` has ended: it no longer exists, or only its zombie waits for a parent
// that is not ours (an orphan's reaper may be slow).
inline bool is_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Waits up to `limit` for `pid` to be gone (a killed process needs a moment to go).
inline bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!is_gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vexlorin::testing

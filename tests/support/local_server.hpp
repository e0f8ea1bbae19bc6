#pragma once

#include "core/process.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vexlorin::testing {

// A test's own HTTP service on 127.0.0.1: the listening socket is bound here, so the port is
// known before anything connects, and a Python script serves it from its inherited descriptor
// (argv: python, `script`, the descriptor, then `args`). Stopped and reaped on destruction.
class LocalServer {
public:
    LocalServer(const std::string& script, const std::vector<std::string>& args = {});
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // "http://127.0.0.1:<port>".
    const std::string& base_url() const { return base_url_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::string base_url_;
    std::optional<process::Child> child_;
};

}  // namespace vexlorin::testing

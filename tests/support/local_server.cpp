/*
 * Opens a loopback listener in the test process and passes its descriptor number to a Python child
 * that serves it. Listening starts before the child does, so an early client waits in the backlog
 * instead of being refused.
 */
#include "support/local_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vexlorin::testing {

LocalServer::LocalServer(const std::string& script, const std::vector<std::string>& args) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // The port was left at zero for bind, so the kernel picked a free one and getsockname wrote it
    // into addr.
    port_ = ntohs(addr.sin_port);
    base_url_ = "http://127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> argv{VEXLORIN_TEST_PYTHON, script, std::to_string(fd_)};
    argv.insert(argv.end(), args.begin(), args.end());
    child_.emplace(argv);
    // Children started later need not inherit the listener.
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

LocalServer::~LocalServer() {
    // The child is stopped before the test's own copy of the listener is closed.
    child_.reset();
    ::close(fd_);
}

}  // namespace vexlorin::testing

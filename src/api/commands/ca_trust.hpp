#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "core/errors.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// `vxl api cert`: makes sure the recording proxy's CA certificate exists and gets it trusted.
namespace vexlorin::ca_trust {

struct CertOptions {
    std::optional<std::string> proxy;      // package installer proxy (Windows)
    std::optional<std::string> index_url;  // package index (Windows)
    double startup_timeout = 15;           // seconds to wait for the proxy to write its CA
};

// What the procedure depends on of the machine.
struct Platform {
    bool is_windows = false;
    std::string system_name;      // kernel name, "Linux" / "Darwin"
    std::filesystem::path home;   // the user's home directory
};

// This machine.
Platform current_platform();

// The proxy's CA file under `platform`'s home (".cer" on Windows, ".pem" elsewhere).
std::filesystem::path ca_file(const Platform& platform);

// The package installer's command line for the proxy package.
std::vector<std::string> installer_command(const std::string& python, const CertOptions& options);

// Starts `mitmdump` in a process group of its own on a free loopback port until `cert` exists,
// the proxy exits or `timeout` seconds pass, then stops the group (terminate, kill after 5 s).
// Throws process::Interrupted when a stop signal arrived meanwhile, after the proxy is stopped.
void _generate_cert(const std::string& mitmdump, const std::filesystem::path& cert, double timeout,
                    std::ostream& out);

// Runs the procedure of `platform`; returns 0, 1 after a fatal message on `err`, or 128 + the
// signal after a stop signal (130 Ctrl-C, 143 SIGTERM), its children stopped first.
int run_cert(const CertOptions& options, const Platform& platform, std::ostream& out, std::ostream& err);

// Declares the options on `parser`.
void add_args(std::vector<arg_parse::OptionDef>& parser);
// Runs from the parsed options on this machine; returns the exit status.
int run(const arg_parse::Parsed& args, const stdio::Io& io);

}  // namespace vexlorin::ca_trust

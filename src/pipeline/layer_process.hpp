#pragma once

#include "core/process.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

// Child test processes of a unified run: the Python they run with, the package path they need,
// and Ctrl-C, which ends the running child and then the run.
namespace vexlorin::layer_process {

// Ctrl-C arrived while a child ran; the run stops after that child ended.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// The environment changes of every Python child: the directory of the `vexlorin` package put
// in front of PYTHONPATH (an existing value is kept after it).
process::EnvChanges python_env();

// Runs `argv` in `cwd` with `env` over the current environment; standard input, output and
// error are ours. Returns the exit status. While it runs, Ctrl-C only reaches the child (which
// is in our process group); once the child ended, Interrupted is thrown.
int run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const process::EnvChanges& env);

// Throws Error with the interpreter's last error line when `python` cannot import pytest and
// the results collector `plugin` with `env` in `cwd`.
void check_plugin(const std::string& python, const std::string& plugin, const std::filesystem::path& cwd,
                  const process::EnvChanges& env);

}  // namespace vexlorin::layer_process

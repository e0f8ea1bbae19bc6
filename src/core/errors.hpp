#pragma once

#include <stdexcept>
#include <string>

namespace vexlorin {

// Base of every error we throw; the message is one line.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Bad input from the user (options, files, pasted text), reported as a one-line message.
class InvalidInput : public Error {
public:
    explicit InvalidInput(const std::string& message) : Error(message) {}
};

// A bad command line: the command's parser shows it with its usage text; exit status 2.
class UsageError : public Error {
public:
    explicit UsageError(const std::string& message) : Error(message) {}
};

// A file or directory could not be read or written.
class FileError : public Error {
public:
    explicit FileError(const std::string& message) : Error(message) {}
};

}  // namespace vexlorin

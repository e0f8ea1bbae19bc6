#include "api/common/cli_args.hpp"

#include "api/common/stdio.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>

namespace vexlorin::cli_args {

std::optional<int> parse(CLI::App& app, std::string_view program, const std::vector<std::string>& args,
                         std::ostream& out, std::ostream& err) {
    std::vector<std::string> words;  // CLI11 takes the words last first
    words.reserve(args.size() + 1);
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (it->starts_with("--") && it->size() > 3 && it->back() == '=' && it->find('=') == it->size() - 1) {
            words.insert(words.end(), {"", it->substr(0, it->size() - 1)});
        } else {
            words.push_back(*it);
        }
    }
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        out << app.help() << std::flush;
        return 0;
    } catch (const CLI::ParseError& e) {
        print_usage_error(err, program, e.what());
        return 2;
    }
    return std::nullopt;
}

void print_usage_error(std::ostream& err, std::string_view program, std::string_view message) {
    err << fmt::format("Usage: {} [OPTIONS]\n", program);
    stdio::print_error(err, message);
}

int guarded_main(CommandFn command, const std::vector<std::string>& args) {
    try {
        return command(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cout.flush();
        stdio::print_error(std::cerr, e.what());
        return 1;
    }
}

}  // namespace vexlorin::cli_args

#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// `vxl api init`: lays a new API test project from the shipped project templates.
namespace vexlorin::init {

enum class Destination { test_dir, project_root };

struct TemplateFile {
    std::string_view name;
    Destination destination;
};

// The five templates in the order they are laid.
extern const std::vector<TemplateFile> TEMPLATE_LAYOUT;

// Lines of the `.gitignore` written when the project has none.
extern const std::vector<std::string_view> _GITIGNORE_LINES;

// Whether the report ends with the API project's next steps; a caller that lays the API part
// of a larger project prints its own.
enum class NextSteps { printed, left_to_caller };

// Whether the API project's own settings file (`env.yaml`) is laid; a unified project keeps
// them in vexlo.yaml instead.
enum class EnvYaml { laid, left_out };

struct InitOptions {
    // The project root (brantiq.yaml, .gitignore); the working directory when empty. A relative
    // `dir` is under it.
    std::filesystem::path root{};
    std::string dir = "api_tests";
    bool force = false;
    NextSteps next_steps = NextSteps::printed;
    EnvYaml env_yaml = EnvYaml::laid;
};

// Bytes of the shipped template `name`; throws FileError when it is not shipped.
std::string template_bytes(std::string_view name);

// Lays the project under its root and prints the report on `out`. Throws
// FileError when a template is missing or a file cannot be written.
void init_project(const InitOptions& options, std::ostream& out);

// Declares `--dir` and `--force` on `parser`.
void add_args(std::vector<arg_parse::OptionDef>& parser);
// Runs from the parsed options; returns the exit status.
int run(const arg_parse::Parsed& args, const stdio::Io& io);

}  // namespace vexlorin::init

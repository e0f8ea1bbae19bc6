#include "support/trace_archives.hpp"

#include "support/browser.hpp"

#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace vexlorin::testing {
namespace {

std::filesystem::path fixture_dir() {
    return std::filesystem::path(VEXLORIN_SOURCE_DIR) / "tests" / "support" / "trace_fixture";
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::filesystem::path recorded_fixture_trace(TraceDriver driver) {
    const bool pinned = driver == TraceDriver::pinned;
    const std::filesystem::path driver_dir = pinned ? browser_driver_dir() : current_browser_driver_dir();
    const std::string key = slurp(fixture_dir() / "record_trace.js") + slurp(fixture_dir() / "fixture_site.js") +
                            slurp(driver_dir / "package.json");
    const std::filesystem::path cached =
        browser_artifact_dir() /
        ("fixture-trace-" + std::string(pinned ? "pinned-" : "current-") + std::to_string(std::hash<std::string>{}(key)) +
         ".zip");
    if (std::filesystem::exists(cached)) return cached;
    // Recorded under a unique name and renamed, so parallel tests never see half an archive.
    const std::filesystem::path partial = cached.string() + "." + std::to_string(::getpid()) + ".part";
    const CommandResult run = run_node_script(fixture_dir() / "fixture_site.js", {partial.string()}, {}, driver_dir);
    if (run.exit_code != 0 || !std::filesystem::exists(partial)) {
        throw std::runtime_error("recording the fixture trace failed: " + run.err + run.out);
    }
    std::filesystem::rename(partial, cached);
    return cached;
}

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, bytes] : members) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + path.string());
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // The buffers are read when the archive is closed, while `members` is still alive.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace vexlorin::testing

#pragma once

#include "api/recorder/db.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What `vxl api analyze` gives on one recorded session, through the built vxl.
namespace vexlorin::testing {

// One stored link with its two calls.
struct LinkFacts {
    std::string target;  // "METHOD path" of the target call
    std::string target_field;
    std::string source;  // "METHOD path" of the source call
    std::string source_field;
    std::int64_t target_call_id = 0;
    std::int64_t source_call_id = 0;
    Json matched_value;
    Json confidence;  // a number, or null
};

class Analysis {
public:
    Analysis(std::filesystem::path db_path, std::int64_t session, std::vector<db::ApiCallRow> calls)
        : db_path_(std::move(db_path)), session_(std::to_string(session)), calls_(std::move(calls)) {}

    // `vxl api analyze <args> --db <db>` in `cwd` (the recording's folder when empty).
    CommandResult vxl(std::vector<std::string> args, const std::filesystem::path& cwd = {}) const;

    // The id of the `nth` recorded call `method` `path`; -1 when there is none.
    std::int64_t id_of(std::string_view method, std::string_view path, std::size_t nth = 0) const;

    // Runs `analyze deps` (storing the links) and returns them.
    std::vector<LinkFacts> link_facts() const;
    // "<target method> <target path> <field> <- <source method> <source path> <source field>" per link.
    std::vector<std::string> links() const;

    // The analysis document of call `call_id` (after `links` stored the links).
    Json document(std::int64_t call_id) const;

    // The findings of `analyze diff` of the newest run session against the recording.
    Json diff(const std::filesystem::path& env_yaml) const;
    // Checks that `analyze diff` of session `again` (the same flow recorded once more) against
    // the recording finds nothing: no endpoint with issues, none missing.
    void expect_quiet_diff(std::int64_t again) const;

    const std::filesystem::path& db_path() const { return db_path_; }
    const std::string& session() const { return session_; }
    const std::vector<db::ApiCallRow>& calls() const { return calls_; }

private:
    std::filesystem::path db_path_;
    std::string session_;
    std::vector<db::ApiCallRow> calls_;
};

}  // namespace vexlorin::testing

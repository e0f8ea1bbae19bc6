#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vexlorin::bench {

// The sessions of a recording written by write_admin_recording.
struct AdminRecording {
    std::int64_t baseline = 0;
    std::int64_t run = 0;
    std::vector<std::int64_t> targets;  // the first recorded call of each business API
};

// Writes a new recordings database at `db_path` (an old one is removed): a baseline session of
// `calls` calls shaped like an admin app's browser session and a run-* session replaying its
// business APIs with test outcomes.
AdminRecording write_admin_recording(const std::filesystem::path& db_path, int calls);

}  // namespace vexlorin::bench

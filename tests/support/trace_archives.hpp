#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vexlorin::testing {

// Which playwright-core records a fixture archive.
enum class TraceDriver { pinned, current };

// A trace.zip recorded by headless Chromium on the fixture order page (fill, select, click, a
// passing and a failing text assertion, a console error, a 404 and a request left unanswered).
// Recorded on first use and kept under build/ (keyed by the fixture scripts and the driver), so
// the tests of one build share one recording per driver.
std::filesystem::path recorded_fixture_trace(TraceDriver driver);

// Writes a zip archive of `members` (name, bytes) in order, stored uncompressed.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members);

// Writes a zip archive of `before` (stored) and then one deflated member `name` made while it is
// compressed: `head`, `fill_count` times `fill`, `tail`. A huge member costs no memory.
void write_zip_stream(const std::filesystem::path& path, const std::string& name, const std::string& head, char fill,
                      std::uint64_t fill_count, const std::string& tail,
                      const std::vector<std::pair<std::string, std::string>>& before = {});

}  // namespace vexlorin::testing

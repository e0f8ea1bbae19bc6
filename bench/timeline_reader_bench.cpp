// Times reading a large browser trace archive (2,000 actions, 500 screenshots) and rendering
// its step timeline page.
// Usage: timeline_reader_bench [directory]  (default: a fresh directory under the temp directory)
#include "best_time.hpp"
#include "core/json_text.hpp"
#include "report/browser_outcome_page.hpp"
#include "report/timeline_reader.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vexlorin;

constexpr int ACTIONS = 2000;
constexpr int SCREENSHOTS = 500;
constexpr int REQUESTS = 800;
constexpr std::size_t IMAGE_BYTES = 30000;

std::string make_trace_text() {
    static const char* methods[] = {"click", "fill", "goto", "selectOption", "expect", "press"};
    std::string text;
    for (int i = 0; i < ACTIONS; ++i) {
        const double start = 1000.0 + i * 50.0;
        const std::string id = fmt::format("call@{}", i);
        const char* method = methods[i % 6];
        Json params = {{"selector", fmt::format("internal:role=button[name=\"保存{}\"i] >> nth=0", i)},
                       {"value", fmt::format("value {}", i)},
                       {"url", fmt::format("http://127.0.0.1:8000/page/{}", i)},
                       {"expression", "to.have.text"},
                       {"expectedText", {{{"string", "已完成"}}}}};
        text += json_text::dumps_line(Json{{"type", "before"}, {"callId", id}, {"startTime", start}, {"class", "Frame"},
                                           {"method", method}, {"params", params}}) + "\n";
        for (int l = 0; l < 3; ++l) {
            text += json_text::dumps_line(Json{{"type", "log"}, {"callId", id}, {"time", start + l},
                                               {"message", fmt::format("  waiting for locator #{} step {}", i, l)}}) + "\n";
        }
        if (i % 4 == 0) {
            const int frame = (i / 4) % SCREENSHOTS;
            text += json_text::dumps_line(Json{{"type", "screencast-frame"}, {"sha1", fmt::format("frame-{}.jpeg", frame)},
                                               {"timestamp", start + 10}}) + "\n";
        }
        if (i % 10 == 0) {
            text += json_text::dumps_line(Json{{"type", "console"}, {"messageType", "error"},
                                               {"text", fmt::format("%cfailure %c{}", i)}}) + "\n";
        }
        Json after = {{"type", "after"}, {"callId", id}, {"endTime", start + 37.5}};
        if (i % 50 == 0) after["error"] = Json{{"name", "TimeoutError"}, {"message", "Timeout 5000ms exceeded"}};
        text += json_text::dumps_line(after) + "\n";
    }
    return text;
}

std::string make_network_text() {
    std::string text;
    for (int i = 0; i < REQUESTS; ++i) {
        text += json_text::dumps_line(Json{{"type", "resource-snapshot"},
                                           {"snapshot", {{"request", {{"method", "GET"}, {"url", fmt::format("http://h/api/{}", i)}}},
                                                         {"response", {{"status", i % 9 == 0 ? 404 : 200}}}}}}) + "\n";
    }
    return text;
}

void write_archive(const std::filesystem::path& path) {
    const std::string trace = make_trace_text();
    const std::string network = make_network_text();
    // Screenshots are JPEG: as good as incompressible, so the bytes here are pseudo-random.
    std::vector<std::string> images(SCREENSHOTS, std::string(IMAGE_BYTES, '\0'));
    std::uint32_t state = 12345;
    for (std::string& image : images) {
        for (char& byte : image) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
    }
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create the archive");
    const auto add = [&](const std::string& name, const std::string& bytes) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            throw std::runtime_error("cannot add " + name);
        }
    };
    add("trace.trace", trace);
    add("trace.network", network);
    for (int i = 0; i < SCREENSHOTS; ++i) add(fmt::format("resources/frame-{}.jpeg", i), images[static_cast<std::size_t>(i)]);
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write the archive");
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / fmt::format("timeline-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const std::filesystem::path archive = dir / "trace.zip";
    write_archive(archive);
    fmt::print("archive: {} actions, {} screenshots, {} requests, {:.1f} MB\n", ACTIONS, SCREENSHOTS, REQUESTS,
               static_cast<double>(std::filesystem::file_size(archive)) / 1e6);

    timeline_reader::TraceData data;
    const double default_ms = bench::best_ms(5, [&] { data = timeline_reader::parse_trace_zip(archive); });
    fmt::print("parse_trace_zip (40 frames):  {:8.1f} ms  ({} steps, {} frames)\n", default_ms, data.steps.size(),
               data.frames_b64.size());
    const double all_ms = bench::best_ms(5, [&] { data = timeline_reader::parse_trace_zip(archive, SCREENSHOTS); });
    fmt::print("parse_trace_zip (500 frames): {:8.1f} ms  ({} steps, {} frames)\n", all_ms, data.steps.size(),
               data.frames_b64.size());
    const browser_outcome_page::RunView view = browser_outcome_page::single_trace_view(archive);
    std::string page;
    const double render_ms = bench::best_ms(5, [&] { page = browser_outcome_page::render_run_report(view, dir); });
    fmt::print("render the timeline page:     {:8.1f} ms  ({:.1f} MB)\n", render_ms, static_cast<double>(page.size()) / 1e6);
    std::filesystem::remove_all(dir);
    return data.ok ? 0 : 1;
}

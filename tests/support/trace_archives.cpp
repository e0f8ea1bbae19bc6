/*
 * Supplies trace archives for tests, either recorded by a browser and cached on disk or assembled
 * member by member with libzip. The recorded kind is looked up by a name derived from its inputs,
 * and a script run happens only when that name is absent. The assembled kinds share one pattern:
 * open, add sources, close, with the archive discarded and an exception thrown on failure. For
 * very large members, a GeneratedMember serves as the state of a libzip callback that produces
 * bytes on request, so nothing of that size is held in memory.
 */
#include "support/trace_archives.hpp"

#include "support/browser.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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
    // Both scripts and the driver's package.json go into the key, so a change to one of them leads
    // to another file name and a new recording; older archives are left where they are.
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
    // The partial file sits beside the final one, so this is a rename within one directory. If two
    // processes record at once, the later rename replaces the earlier archive.
    std::filesystem::rename(partial, cached);
    return cached;
}

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    int code = 0;
    // ZIP_TRUNCATE drops whatever an existing file at `path` held, so no old members survive.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, bytes] : members) {
        // The final 0 tells libzip not to free the buffer, which still belongs to `members`.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        // With ZIP_FL_OVERWRITE a repeated name replaces the earlier member instead of failing, so
        // the archive holds the last bytes given for it.
        const zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            // A source passes to the archive only when zip_file_add succeeds; until then the
            // caller has to free it. A null source is accepted here.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + path.string());
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // The buffers are read when the archive is closed, while `members` is still alive.
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it must still be discarded to release it
        // and its sources.
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

namespace {

// A member's bytes made while libzip reads them: `head`, `fill_count` times `fill`, `tail`.
struct GeneratedMember {
    std::string head;
    char fill = ' ';
    std::uint64_t fill_count = 0;
    std::string tail;
    // Offset of the next byte to hand out, counted over head, fill and tail as one sequence.
    std::uint64_t position = 0;
    zip_error_t error{};

    std::uint64_t size() const { return head.size() + fill_count + tail.size(); }
};

// The libzip source callback: `command` selects the operation, and `state` is the GeneratedMember
// allocated by write_zip_stream. Apart from the size query, the bytes are made only in answer to
// read requests.
zip_int64_t generate(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* member = static_cast<GeneratedMember*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            // Rewinding on open lets the same source be read again from the start.
            member->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            std::uint64_t done = 0;
            // One request may span several regions, so each pass copies from a single region and
            // moves on. With head "ab", three fills and tail "z", a request for 4 bytes takes 2
            // from the head and 2 fills. The next takes 1 fill and the tail byte and returns 2,
            // and the one after returns 0, which means end of data.
            while (done < length && member->position < member->size()) {
                const std::uint64_t at = member->position;
                const std::uint64_t fill_end = member->head.size() + member->fill_count;
                std::uint64_t n = 0;
                if (at < member->head.size()) {
                    n = std::min<std::uint64_t>(length - done, member->head.size() - at);
                    std::memcpy(out + done, member->head.data() + at, n);
                } else if (at < fill_end) {
                    n = std::min<std::uint64_t>(length - done, fill_end - at);
                    std::memset(out + done, member->fill, n);
                } else {
                    n = std::min<std::uint64_t>(length - done, member->size() - at);
                    std::memcpy(out + done, member->tail.data() + (at - fill_end), n);
                }
                done += n;
                member->position += n;
            }
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            // zip_stat_init clears `valid`, so the size counts as known only once its flag is set
            // below.
            zip_stat_init(stat);
            stat->size = member->size();
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&member->error, data, length);
        case ZIP_SOURCE_FREE:
            // libzip sends this command when it drops its last reference to the source, which
            // makes it the owner of the member once zip_source_function has succeeded.
            delete member;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Lists the commands handled above; seeking is not among them, so libzip has to read
            // the source forwards. The -1 ends the variadic list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&member->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

void write_zip_stream(const std::filesystem::path& path, const std::string& name, const std::string& head, char fill,
                      std::uint64_t fill_count, const std::string& tail,
                      const std::vector<std::pair<std::string, std::string>>& before) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [member_name, bytes] : before) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(archive, member_name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + member_name + " to " + path.string());
        }
    }
    // Allocated on the heap because libzip uses it until the source is freed, through the
    // callback's ZIP_SOURCE_FREE case.
    auto* member = new GeneratedMember{.head = head, .fill = fill, .fill_count = fill_count, .tail = tail};
    zip_error_init(&member->error);
    zip_source_t* source = zip_source_function(archive, generate, member);
    const zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
        // Who deletes `member` depends on how far things got: an existing source deletes it
        // through the callback, while without a source nobody else owns it.
        if (source != nullptr) {
            zip_source_free(source);
        } else {
            delete member;
        }
        zip_discard(archive);
        throw std::runtime_error("cannot add " + name + " to " + path.string());
    }
    // The fastest deflate: the member is one byte repeated, whatever the level.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    // The generated bytes are requested and compressed during this call, so `generate` does its
    // work here.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace vexlorin::testing

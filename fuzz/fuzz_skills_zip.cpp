// Fuzzes the skills archive extraction: any bytes either unpack within the caps or raise
// FileError; nothing is written outside the extraction folder, and no more than the caps allow.
#include "api/commands/addon_setup.hpp"
#include "core/errors.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr vexlorin::addon_setup::ArchiveCaps CAPS{.max_members = 64, .max_member_bytes = 64 << 10, .max_total_bytes = 256 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path work = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-skills-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    const fs::path archive = work / "pack.zip";
    const fs::path into = work / "into";
    std::error_code ec;
    fs::remove_all(into, ec);
    fs::create_directories(into);
    if (std::FILE* out = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    try {
        (void)vexlorin::addon_setup::_extract_zip(archive, into, CAPS);
    } catch (const vexlorin::FileError&) {
    }
    // Only the archive and the extraction folder may exist in the work folder.
    std::uintmax_t total = 0;
    std::uintmax_t members = 0;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path() != archive && entry.path() != into) std::abort();
    }
    for (const auto& entry : fs::recursive_directory_iterator(into)) {
        if (entry.is_symlink()) std::abort();
        if (entry.is_regular_file()) {
            total += entry.file_size();
            ++members;
        }
    }
    if (total > CAPS.max_total_bytes || members > CAPS.max_members) std::abort();
    return 0;
}
